#pragma once

#include "zwin/com.h"

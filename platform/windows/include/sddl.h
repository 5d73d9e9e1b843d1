#pragma once

#include "zwin/security.h"

#pragma once

#include "zwin/trust.h"

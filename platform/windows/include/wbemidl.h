#pragma once

#include "zwin/com.h"
#include "zwin/wmi.h"

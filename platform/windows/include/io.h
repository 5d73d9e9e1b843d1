#pragma once
#include "zwin/crt.h"

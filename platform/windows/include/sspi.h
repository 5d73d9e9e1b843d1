#pragma once

#include "zwin/sspi.h"

#pragma once

#include "zwin/process_status.h"

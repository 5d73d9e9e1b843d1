#pragma once

#include "zwin/crypto.h"

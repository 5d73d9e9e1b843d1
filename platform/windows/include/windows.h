#pragma once
// The Windows interface as the set's Windows code uses it, one header per
// area. In this machine's windows flavour the calls reach the simulated host.

#include "zwin/base.h"
#include "zwin/datetime.h"
#include "zwin/eventlog.h"
#include "zwin/files.h"
#include "zwin/modules.h"
#include "zwin/processes.h"
#include "zwin/registry.h"
#include "zwin/security.h"
#include "zwin/tokens.h"

// A mode that includes another mode.
#pragma once
#include "app/wizard/wizard.h"
#include "app/complete/complete_recovery.h"

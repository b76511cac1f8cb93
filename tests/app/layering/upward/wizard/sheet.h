// A framework file that reaches up to a page.
#pragma once
#include "app/pages/mode_page.h"

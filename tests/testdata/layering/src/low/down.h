// A low layer that reaches up: the check must refuse it.
#pragma once
#include "high/up.h"

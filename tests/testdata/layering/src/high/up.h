#pragma once
#include "low/down.h"

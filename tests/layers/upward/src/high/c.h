#pragma once
// A header of the upper layer that reaches into the POSIX room.
#include "low/posix/d.h"

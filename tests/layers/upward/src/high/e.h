#pragma once
// A header of the upper layer that reaches into the publisher's signing.
#include "signing/f.h"

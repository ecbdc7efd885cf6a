#pragma once
// A store header that reaches up into the API: the build must refuse it.
#include "api/api.h"

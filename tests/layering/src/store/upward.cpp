// Compiled with the include roots of the store layer: its own headers are
// found, the API's are not.
#include "upward.h"
#include "store/store.h"

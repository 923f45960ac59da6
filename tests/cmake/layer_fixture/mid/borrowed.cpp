// The folder high holds no such header: it comes from another include
// folder that has a folder of the same name, so it is no upward include.
#include "high/not_in_the_layer.h"

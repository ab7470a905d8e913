#include "release/ReleaseFileInfo.h"

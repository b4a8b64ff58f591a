#include "viewfactory.h"

// Lists and pages.

// Dialogs.

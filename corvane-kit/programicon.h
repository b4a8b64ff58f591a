#pragma once

#include <QIcon>

// The tool's program icon "nimbrel", for its window and every box it shows. After the
// application object exists; user-interface thread.
QIcon programIcon();

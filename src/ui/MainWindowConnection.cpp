// Reachability of the web site and of UDP uploads, and the status strip.
#include "MainWindow.h"

// TODO(ui-part2): the connection checker is written with the second half of the window. The
// destructor stops it by setting _connectionCheckerStop and waking _connectionCheckerWait; the
// loop tests that flag under _connectionCheckerMutex right before it waits.
bool MainWindow::_IsInternetConnectionExist()
{
    return true;
}

void MainWindow::_ConnectionCheckerLoop()
{
}

void MainWindow::_UpdateStatusWindow(ConnectionError)
{
}

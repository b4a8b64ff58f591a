/*
 * Keeps the installed factory in one file-level pointer; install replaces it and current returns
 * it.
 */
#include "clientviewfactory.h"

namespace {

ClientViewFactory *installedFactory = nullptr;

} // namespace

void ClientViewFactory::install(ClientViewFactory *factory)
{
    installedFactory = factory;
}

ClientViewFactory *ClientViewFactory::current()
{
    return installedFactory;
}

#include "clientviewfactory.h"

#include "placeholderviews.h"

namespace {

ClientViewFactory *installedFactory = nullptr;

} // namespace

void ClientViewFactory::install(ClientViewFactory *factory)
{
    installedFactory = factory;
}

ClientViewFactory *ClientViewFactory::current()
{
    static PlaceholderViewFactory placeholders;
    return installedFactory ? installedFactory : &placeholders;
}

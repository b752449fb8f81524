#include "Plugin.h"

#include "ClapHost.h"
#include "Lv2Host.h"
#include "Vst3Host.h"
#include "VstHost.h"

namespace host {

bool namesLv2(const std::string& where)
{
    return lv2host::namesLv2(where);
}

bool namesClap(const std::string& where)
{
    return claphost::namesClap(where);
}

bool namesVst3(const std::string& where)
{
    return vst3host::namesVst3(where);
}

std::unique_ptr<Plugin> openPlugin(const std::string& where, std::string& error)
{
    // A bundle folder too, but not an LV2 one: asked first.
    if (namesVst3(where))
        return vst3host::openPlugin(where, error);
    // An LV2 bundle or URI goes to lilv, which has its own search path.
    if (namesLv2(where))
        return lv2host::openPlugin(where, error);
    // A .clap object or a CLAP plug-in id, which has its search path too.
    if (namesClap(where))
        return claphost::openPlugin(where, error);
    return vsthost::openPlugin(where, error);
}

} // namespace host

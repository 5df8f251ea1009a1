/*
 * Builds a stored calendar from shared settings keyed "calendar.<name>" and returns nothing unless
 * every date is present and valid.
 */
#include "server/provider/ServerCalendar.h"

std::optional<ServerCalendar> ServerCalendar::fromSettings(const std::map<std::string, std::string>& settings)
{
    ServerCalendar c;
    c.stored = true;
    for (std::size_t i = 0; i < Names.size(); ++i) {
        const auto it = settings.find(settingName(Names[i]));
        if (it != settings.end())
            c.at(i) = parseTime(QString::fromStdString(it->second));
    }
    if (!c.isComplete())
        return std::nullopt;
    return c;
}

#pragma once

#include <string>

struct Picture
{
    std::string mimeType; // image/jpeg or image/png
    std::string bytes;
};

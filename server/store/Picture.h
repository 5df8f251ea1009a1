#pragma once

#include <string>

struct Picture
{
    std::string mimeType; // image/jpeg or image/png
    std::string bytes;
    // Who set it: "web" (the candidate), or the staff account; empty when not recorded (demo data,
    // pictures stored before this was kept).
    std::string setBy = {};
};

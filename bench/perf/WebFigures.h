#pragma once

#include "bench/perf/Figure.h"

#include <vector>

// The candidate web front's own listener (TLS, one server): its start page and a signed-in
// 我的报名 at 64 and 256 connections beside nginx serving the same bytes as static files, and its
// sign-ins per second. Registrations through it are RegistrationFigures'.
class WebFigures
{
public:
    static std::vector<Figure> pages(int rounds);
};

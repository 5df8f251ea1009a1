#pragma once

#include "base/core/Exception.h"

// A request the server refuses; the status goes back with the message.
class RequestError : public Exception
{
public:
    RequestError(int status, QString message) : Exception(std::move(message)), m_status(status) {}
    int status() const noexcept { return m_status; }

private:
    int m_status;
};

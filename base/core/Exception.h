#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The program's failures are exceptions carrying a user-readable message. Handlers never
// catch them: the event dispatcher shows the message in the error box and carries on.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Raised by the dataset layer (closed dataset, missing required value, bad field name).
class DatabaseError : public Exception
{
public:
    using Exception::Exception;
};

// Raised when the application server cannot be reached or refuses a request.
class ConnectionError : public Exception
{
public:
    using Exception::Exception;
};

#pragma once

class QLabel;
class QRect;
class QString;
class QWidget;

// The caption beside each entry of the two candidate forms: blue bold Tahoma 12 pt,
// centred on silver.
class FieldLabel
{
public:
    static QLabel* create(QWidget* parent, const char* name, const QRect& geometry, const QString& caption);
};

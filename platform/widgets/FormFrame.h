#pragma once

#include <QSize>

class QWidget;

// What every form shares: its frame, the form colour and font, a border in the form colour
// inside the frame, and the client area (sized in pixels at 96 dpi) that holds the form's
// components at their design positions. Forms are placed at the centre of the desktop.
class FormFrame
{
public:
    enum class Kind
    {
        MainWindow,         // fixed, close button only, keeps its task-bar button
        ToolWindow,         // fixed tool window, no task-bar button
        SizeableToolWindow, // resizable tool window, no task-bar button
    };

    static constexpr int BorderWidth = 3;

    // Returns the client area; the form's components are created as its children.
    static QWidget* setUp(QWidget* form, Kind kind, const QSize& clientSize);
    static void centreOnDesktop(QWidget* form);
};

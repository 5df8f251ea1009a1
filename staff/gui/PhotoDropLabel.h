#pragma once

#include <QLabel>

class QMimeData;

// A candidate's photo, onto which a picture file can be dropped from the file manager.
class PhotoDropLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PhotoDropLabel(QWidget* parent = nullptr);

    // The picture's bytes, or none: then the label says there is no photo.
    void setPhoto(const QByteArray& bytes);
    bool hasPhoto() const { return m_hasPhoto; }

signals:
    // One local file was dropped.
    void fileDropped(const QString& fileName);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static QString droppedFile(const QMimeData* mime);

    bool m_hasPhoto = false;
};

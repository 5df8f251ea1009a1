#pragma once

#include <QLabel>

class TClientDataSet;
class TFieldDataLink;

// Shows the picture held by a field of the current row. The bytes come from the server,
// so they are fetched only while the control is visible.
class TDBImage : public QLabel
{
    Q_OBJECT

public:
    explicit TDBImage(QWidget* parent = nullptr);

    void setDataSet(TClientDataSet* dataSet);
    void setDataField(const QString& name);
    QString dataField() const;

    void CopyToClipboard() const;
    void CutToClipboard();
    void PasteFromClipboard();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    TFieldDataLink* m_link;
};

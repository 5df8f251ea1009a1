#pragma once

#include <QFlags>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

class TDSProviderConnection;
class TField;

enum class LocateOption { loCaseInsensitive = 0x1, loPartialKey = 0x2 };
Q_DECLARE_FLAGS(LocateOptions, LocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(LocateOptions)

// The in-memory copy of a provider's table: fetched whole on Open, changed locally,
// sent back with ApplyUpdates. One current row; states Inactive, Browse, Insert, Edit.
class TClientDataSet : public QObject
{
    Q_OBJECT

public:
    enum class State { Inactive, Browse, Insert, Edit };

    struct ApplyResult
    {
        enum Status { Applied, Failed, Skipped } status;
        QString reason; // the server's, for Failed
    };

    explicit TClientDataSet(QObject* owner = nullptr);
    ~TClientDataSet() override;

    QString ProviderName;
    TDSProviderConnection* RemoteServer = nullptr;

    void Open();
    void Close();
    bool Active() const;
    void SetActive(bool value);
    State state() const;

    // Fields by position and by name (without regard to case). Raise DatabaseError
    // on a closed dataset or an unknown name.
    int FieldCount() const;
    TField* Fields(int index) const;
    TField* FieldByName(const QString& name) const;
    TField* FindField(const QString& name) const; // nullptr when unknown

    int RecordCount() const;
    int RecNo() const; // 1-based; 0 when empty
    void First();
    void Next();
    bool Eof() const;

    bool Locate(const QString& keyFields, const QVariant& keyValues, LocateOptions options);
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    int ApplyUpdates(int maxErrors);
    int ChangeCount() const;

    // What the last ApplyUpdates reported, one entry per change it sent.
    const std::vector<ApplyResult>& lastApplyResults() const;

signals:
    void activeChanged(bool active);
    void stateChanged();
    void currentRowChanged(); // moved to another row, or the row's values changed

private:
    friend class TField;
    class Private;
    std::unique_ptr<Private> d;
};

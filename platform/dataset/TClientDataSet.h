#pragma once

#include <QFlags>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

class TDSProviderConnection;
class TField;

enum class LocateOption
{
    loCaseInsensitive = 0x1,
    loPartialKey = 0x2
};
Q_DECLARE_FLAGS(LocateOptions, LocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(LocateOptions)

// The in-memory copy of a provider's table: fetched whole on Open, changed locally,
// sent back with ApplyUpdates. One current row; states Inactive, Browse, Insert, Edit.
class TClientDataSet : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("platform/dataset/TField.h")

public:
    enum class State
    {
        Inactive,
        Browse,
        Insert,
        Edit
    };

    struct ApplyResult
    {
        enum Status
        {
            Applied,
            Failed,
            Skipped
        } status;
        QString reason; // the server's, for Failed
        int recNo = 0;  // the row the change belongs to (1-based, as RecNo)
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

    // Fields by position and by name (without regard to case). Fields and FieldByName raise
    // DatabaseError on a closed dataset or an unknown field; FieldCount is 0 and FindField
    // nullptr then. A field object stays valid across a close and reopen of the same table.
    int FieldCount() const;
    TField* Fields(int index) const;
    TField* FieldByName(const QString& name) const;
    TField* FindField(const QString& name) const;

    // Every operation below raises DatabaseError "Cannot perform this operation on a closed
    // dataset" when the dataset is closed, except Cancel and ChangeCount.
    int RecordCount() const; // posted rows, pending insertions included
    int RecNo() const;       // 1-based; 0 when empty; RecordCount() + 1 for an unposted insertion
    // Makes the row at RecNo current (posting first, as moving does); out of range raises.
    void SetRecNo(int recNo);
    // Moving posts a row in insert or edit state first, raising as Post does.
    void First();
    void Next();
    bool Eof() const;

    // One key field. loPartialKey: the field's text begins with the value; without
    // loCaseInsensitive, character for character. Posts a row in insert or edit state first.
    bool Locate(const QString& keyFields, const QVariant& keyValues, LocateOptions options);
    void Insert(); // a new empty row, appended when posted
    void Edit();   // on an empty dataset, Insert
    void Post();   // raises "Field '%s' must have a value" for an empty required field
    void Cancel(); // drops the unposted insertion or edit
    // Takes back the current row's change not yet applied: an unposted insertion or edit is
    // cancelled; else a pending insertion leaves memory, the row after it becoming current, and a
    // pending edit gets the values the row had before it. Other rows' changes stay as they are.
    void RevertRecord();
    // Sends the change log; returns the number of refused changes (not raised). Raises
    // ConnectionError only when the exchange itself fails; the log is then unchanged.
    int ApplyUpdates(int maxErrors);
    int ChangeCount() const;

    // What the last ApplyUpdates reported, one entry per change it sent.
    const std::vector<ApplyResult>& lastApplyResults() const;
    // A header of the answer that delivered the rows at the last Open (names compared without
    // regard to case); empty when it had none.
    QString fetchHeader(const QString& name) const;

signals:
    void activeChanged(bool active);
    void stateChanged();
    void currentRowChanged();         // moved to another row, or the row was replaced (post, cancel, apply)
    void fieldChanged(TField* field); // one value of the current row set through its field

private:
    friend class TField;
    class Private;
    std::unique_ptr<Private> d;
};

#pragma once

#include "base/wire/ApplyAnswer.h"
#include "base/wire/ChangeLog.h"
#include "platform/dataset/RowStore.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TField.h"

#include <QByteArray>
#include <QHash>

#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

class TSQLConnection;

class TClientDataSet::Private
{
public:
    explicit Private(TClientDataSet* owner);

    // A posted change not yet applied. One entry per row: later edits of the row join it.
    struct Change
    {
        enum Kind
        {
            Insert,
            Update
        } kind;
        int row;
        std::set<int> fields;   // insert: the fields given; update: the fields changed
        RowStore::Row original; // update: the row before its first edit, for a revert
    };

    void checkActive() const;
    bool editing() const;
    void setState(State value);
    TSQLConnection* connection() const;
    QString path(const QString& operation) const;
    void adoptFields(const wire::FieldList& list);
    int fieldIndex(const QString& name) const;
    int keyFieldIndex() const;

    // The current row as the fields see it: the edit buffer while inserting or editing.
    RowStore::Cell value(int field) const;
    void setValue(int field, RowStore::Cell value);
    bool photoIsNull(int field) const;
    QByteArray photo(int field);
    void setPhoto(int field, const QByteArray& bytes);

    void beginChange();
    void postIfEditing();
    void moveTo(int row);
    void discardEdit();
    Change* changeFor(int row);
    void removeRow(int row);
    wire::ChangeLog::Change wireChange(const Change& change) const;
    void takeServerRow(int row, const wire::ApplyAnswer::Row& serverRow);

    TClientDataSet* q;
    State state = State::Inactive;
    RowStore rows;
    std::vector<std::unique_ptr<TField>> fields;
    int current = -1; // -1 when empty
    bool eof = true;

    RowStore::Row buffer;                  // the row being inserted or edited
    std::optional<QByteArray> bufferPhoto; // a picture set on it
    std::set<int> assigned;                // fields set on it
    int rowBeforeInsert = -1;

    std::vector<Change> log;
    std::unordered_map<int, QByteArray> photoEdits; // pictures set locally, by row
    QHash<QString, QByteArray> photoCache;          // fetched pictures, by key
    std::vector<ApplyResult> lastResults;
    std::string applyKey;     // of the change log last sent without a settled answer
    std::string applyKeyBody; // that log, as sent
    std::vector<std::pair<std::string, std::string>> fetchHeaders;

private:
    const QByteArray* localPhoto() const;
};

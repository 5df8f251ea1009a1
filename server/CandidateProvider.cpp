/*
 * Serves the candidate table and applies change logs, both under one mutex. rows() encodes the
 * whole store once and hands out that shared encoding until a write clears it. apply() runs every
 * change inside one store write: inserts are checked against the registration rules, and updates
 * may only add a score. Each change gets its own result with a Chinese reason when refused.
 */
#include "CandidateProvider.h"

#include "CandidateRow.h"
#include "CandidateStore.h"
#include "CandidateWriter.h"
#include "Clock.h"
#include "RowSet.h"

#include <QString>

#include <algorithm>
#include <chrono>

namespace {
using namespace CandidateSchema;

std::string format(const QString& text)
{
    return text.toStdString();
}

QString moment(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy年M月d日 HH:mm"));
}

QString label(int field)
{
    return QString::fromUtf8(column(field).label.data(), qsizetype(column(field).label.size()));
}

bool blank(const std::optional<std::string>& value)
{
    return !value || QString::fromStdString(*value).trimmed().isEmpty();
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "张三" is 6 bytes but 2
// characters, which is what the column sizes are compared against.
qsizetype characters(const std::string& utf8)
{
    qsizetype n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The size counts bytes, so a value holding any multi-byte character fails as well.
bool isExamNumber(const std::optional<std::string>& value)
{
    if (!value || value->size() != 12)
        return false;
    for (char c : *value) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}
} // namespace

CandidateProvider::CandidateProvider(CandidateStore& store, ProviderRules rules)
    : m_store(store), m_rules(std::move(rules))
{
}

CandidateProvider::EncodedRows CandidateProvider::rows()
{
    std::lock_guard lock(m_mutex);
    // A cached encoding is returned with zero milliseconds spent; only a fresh encoding is timed.
    if (m_cache)
        return {m_cache, 0};
    const auto started = std::chrono::steady_clock::now();
    wire::RowSetWriter writer(descriptors(m_rules.required));
    // Generous on purpose: pages of the buffer that are never written are never touched.
    constexpr std::size_t RowBytesEstimate = 320;
    // Reserves the larger of the last size plus an eighth and 320 bytes per row: a last encoding
    // of 8,000,000 bytes reserves 9,000,000 unless the store estimates more than 28,125 rows.
    writer.reserve(std::max(m_lastEncodedSize + m_lastEncodedSize / 8,
                            m_store.approximateRowCount() * RowBytesEstimate));
    m_store.scan([&writer](CandidateStore::Cells cells) {
        for (const auto& cell : cells)
            writer.addOptional(cell);
    });
    // Held as shared and const, so callers still holding an earlier encoding keep it when the
    // cache is reset.
    m_cache = std::make_shared<const std::string>(writer.finish());
    m_lastEncodedSize = m_cache->size();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - started;
    return {m_cache, spent.count()};
}

std::optional<Picture> CandidateProvider::photo(std::string_view key)
{
    return m_store.photo(key);
}

ApplyResult CandidateProvider::apply(const ChangeLog& log)
{
    std::lock_guard lock(m_mutex);
    ApplyResult result;
    // Sized to the log, so every change has a slot even when the loop stops early; later slots
    // keep their default values.
    result.results.resize(log.changes.size());
    const QDateTime now = Clock::currentDateTime();
    bool wrote = false;
    try {
        m_store.write([&](CandidateWriter& writer) {
            for (std::size_t i = 0; i < log.changes.size(); ++i) {
                const ChangeLog::Change& change = log.changes[i];
                auto& r = result.results[i];
                // Any kind other than Insert is handled as an update.
                const auto refusal = change.kind == ChangeLog::Change::Kind::Insert
                                         ? insert(writer, change, now, r.row)
                                         : update(writer, change, now, r.row);
                if (!refusal) {
                    r.status = ApplyResult::Result::Status::Applied;
                    wrote = true;
                    continue;
                }
                r.status = ApplyResult::Result::Status::Failed;
                r.reason = *refusal;
                ++result.errorCount;
                // A negative maxErrors means no limit; with 0 the first refusal stops the run,
                // with 2 the third does.
                if (log.maxErrors >= 0 && result.errorCount > log.maxErrors)
                    break;
            }
        });
    } catch (...) {
        // Whether the commit happened is unknown: the cached encoding may no longer be the table.
        m_cache.reset();
        throw;
    }
    // A log whose changes were all refused leaves the cached encoding in place.
    if (wrote)
        m_cache.reset();
    return result;
}

std::optional<std::string> CandidateProvider::insert(CandidateWriter& writer, const ChangeLog::Change& change,
                                                     const QDateTime& now, CandidateRow& stored) const
{
    // At exactly the deadline the insert is already refused.
    if (now >= m_rules.registrationDeadline)
        return format(QStringLiteral("报名已于%1截止，不能再报名").arg(moment(m_rules.registrationDeadline)));

    CandidateRow row;
    // A non-null value for a column the registration does not own refuses the whole insert.
    for (const auto& [field, value] : change.values) {
        // A server column sent empty is what the server would store anyway.
        if (column(field).owner != Owner::Registration) {
            if (value)
                return format(QStringLiteral("报名时不能填写%1").arg(label(field)));
            continue;
        }
        row.values[field] = value;
    }
    // Fields are checked in column order, so the first failing one gives the reason: required and
    // blank, then KH not 12 digits (KH is always required), then too many characters for a
    // positive column size.
    for (int field = KH; field <= Zhuanye; ++field) {
        if ((m_rules.required[field] || field == KH) && blank(row.values[field]))
            return format(QStringLiteral("请填写%1").arg(label(field)));
        if (field == KH && !isExamNumber(row.values[KH]))
            return format(QStringLiteral("中考准考证号必须是12位数字，请核对考号"));
        const int size = column(field).size;
        if (size > 0 && row.values[field] && characters(*row.values[field]) > size)
            return format(QStringLiteral("%1不能超过%2个字符").arg(label(field)).arg(size));
    }

    // The identity number tells the sex: its 17th digit is odd for men.
    if (const auto& sfz = row.values[Sfz];
        sfz && sfz->size() >= 17 && sfz->find_first_not_of("0123456789") >= 17)
        row.values[Sex] = ((*sfz)[16] - '0') % 2 ? "男" : "女";

    // The write happens only after every check has passed; any status other than DuplicateKH
    // counts as stored.
    if (writer.insert(row) == CandidateWriter::InsertStatus::DuplicateKH)
        return format(QStringLiteral("该考号已被报名，请核对考号"));
    // The stored row, including the derived sex, goes back to the client in this change's result.
    stored = std::move(row);
    return std::nullopt;
}

std::optional<std::string> CandidateProvider::update(CandidateWriter& writer, const ChangeLog::Change& change,
                                                     const QDateTime& now, CandidateRow& stored) const
{
    // If Zkcj appears more than once, the last value wins.
    const std::optional<std::string>* score = nullptr;
    for (const auto& [field, value] : change.values) {
        if (field != Zkcj)
            return format(QStringLiteral("报名信息保存后不能修改，只能添加%1").arg(label(Zkcj)));
        score = &value;
    }
    if (!score)
        return format(QStringLiteral("没有要保存的%1").arg(label(Zkcj)));

    std::optional<CandidateRow> row = writer.find(change.id);
    if (!row)
        return format(QStringLiteral("找不到这名考生的报名记录"));
    if (now < m_rules.scoreStart)
        return format(QStringLiteral("%1从%2起才能添加").arg(label(Zkcj), moment(m_rules.scoreStart)));
    // The verdict is compared after trimming, so surrounding spaces in the stored value still
    // pass.
    const auto& verdict = row->values[Ceshihege];
    if (!verdict || QString::fromStdString(*verdict).trimmed() != QString::fromUtf8(PassedVerdict.data()))
        return format(QStringLiteral("专业测试合格的考生才能添加%1").arg(label(Zkcj)));
    if (!validScore(*score)) {
        const qint64 max = m_rules.maxScoreTenths;
        // maxScoreTenths 1205 reads "120.5", and 1200 reads "120".
        const QString maxText =
            max % 10 ? QStringLiteral("%1.%2").arg(max / 10).arg(max % 10) : QString::number(max / 10);
        return format(QStringLiteral("%1应为0到%2之间的数，最多一位小数").arg(label(Zkcj), maxText));
    }

    writer.setScore(change.id, *score);
    // The returned copy is updated as well, so the result shows the new score.
    row->values[Zkcj] = *score;
    stored = std::move(*row);
    return std::nullopt;
}

// Accepts digits with an optional dot and exactly one digit, compared in tenths: "98.5" is 985 and
// "98" is 980, while ".5", "98." and "98.50" fail.
bool CandidateProvider::validScore(const std::optional<std::string>& score) const
{
    // The ten-byte cap bounds the digits, so the value in tenths stays well inside 64 bits.
    if (!score || score->empty() || score->size() > 10)
        return false;
    const std::string& s = *score;
    std::size_t i = 0;
    std::int64_t tenths = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        tenths = tenths * 10 + (s[i++] - '0');
    if (i == 0)
        return false;
    tenths *= 10;
    if (i < s.size()) {
        if (s[i] != '.' || i + 2 != s.size() || s[i + 1] < '0' || s[i + 1] > '9')
            return false;
        tenths += s[i + 1] - '0';
    }
    return tenths <= m_rules.maxScoreTenths;
}

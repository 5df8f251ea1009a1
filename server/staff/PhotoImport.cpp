/*
 * Imports candidate photos in two phases. Each file is first matched by name, checked for size,
 * read and normalised into a JPEG, all before the database is touched. The same lookups by exam
 * number then run in a read-only transaction for a preview, or inside the write for an apply. Each
 * found photo is stored with one audit entry, and with AllOrNothing any problem rolls the write
 * back. File problems and unknown exam numbers are merged in file order into InputErrors.
 * InputErrors fills the summary's problem list, throws for a refused apply and feeds the staff log
 * line.
 */
#include "server/staff/PhotoImport.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "server/photo/PhotoNormaliser.h"
#include "server/photo/PhotoRefused.h"
#include "server/staff/InputErrors.h"
#include "server/staff/StaffActor.h"
#include "server/staff/StaffLog.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateReader.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"
#include "server/store/Picture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {
using namespace CandidateSchema;

// A file that passed every check before the lookup: index keeps the file order for sorting
// problems, picture holds the normalised JPEG and bytesIn the size of what was read.
struct Prepared
{
    std::size_t index = 0; // of the file
    QString fileName;
    QString shownAs;
    std::string kh;
    Picture picture;
    QSize original;
    QSize stored;
    qint64 bytesIn = 0;
};

struct Problem
{
    // The file's position, so problems found in either phase can be put back in file order.
    std::size_t index = 0;
    QString shownAs;
    QString why;
};

// A photo of the table: its candidate's row as the lookup found it.
struct Found
{
    // Points into the photos vector, which nothing grows after the first phase, so the pointer
    // stays valid while found is used.
    const Prepared* photo;
    CandidateRow row;
};

// Leaves a write transaction without committing.
struct RollBack
{
};

bool ignored(const QString& fileName)
{
    // What file managers and cameras leave in a folder.
    const QString name = fileName.toLower();
    // Lowercased first, so "Thumbs.db" and "THUMBS.DB" both match; any name starting with a dot
    // counts as hidden.
    return name.startsWith(QLatin1Char('.')) || name == QLatin1String("thumbs.db") ||
           name == QLatin1String("desktop.ini");
}

// A new key for new bytes, so that a client never takes a replaced photo for the one it saw.
std::string keyOf(const std::string& kh, const std::string& bytes)
{
    // The key is the exam number, a dash and the first 6 bytes of the JPEG's SHA-256 as 12 hex
    // digits; the same bytes give the same key.
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                                       QCryptographicHash::Sha256);
    return kh + "-" + digest.left(6).toHex().toStdString();
}

QString amount(qint64 bytes)
{
    // Below one MiB the size rounds up to whole KB (1 byte gives 1 KB, 1025 gives 2 KB); from one
    // MiB on it is MB with one decimal, e.g. 1572864 gives 1.5 MB.
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

// "缩小到 600×800 以内" said of `count` of `photos` pictures: of the one, of all, or of some.
QString clause(int count, int photos, bool first, const QString& what)
{
    // With a single photo the clause stands bare; when it holds for every photo it takes 都;
    // otherwise the first clause says 其中 N 张 and later ones only N 张.
    if (photos == 1)
        return what;
    if (count == photos)
        return QStringLiteral("都") + what;
    return (first ? QStringLiteral("其中 %1 张") : QStringLiteral("%1 张")).arg(count) + what;
}
} // namespace

QString PhotoImport::Summary::text(const QString& from) const
{
    const bool preview = mode == ImportMode::Preview;
    QString s;
    if (photos == 0) {
        s = preview ? QStringLiteral("没有可以导入的照片。") : QStringLiteral("没有导入照片。");
    } else {
        // `from` is empty for uploaded files, so the sentence then names no folder.
        if (preview)
            s = from.isEmpty() ? QStringLiteral("可以导入 %1 张照片").arg(photos)
                               : QStringLiteral("可以从 %1 导入 %2 张照片").arg(from).arg(photos);
        else
            s = from.isEmpty() ? QStringLiteral("已导入 %1 张照片").arg(photos)
                               : QStringLiteral("已从 %1 导入 %2 张照片").arg(from).arg(photos);
        const QSize box = rules().size;
        QStringList details;
        if (shrunk > 0)
            details << clause(
                shrunk, photos, details.isEmpty(),
                (preview ? QStringLiteral("将缩小到 %1×%2 以内") : QStringLiteral("缩小到 %1×%2 以内"))
                    .arg(box.width())
                    .arg(box.height()));
        if (replaced > 0)
            details << clause(replaced, photos, details.isEmpty(),
                              preview ? QStringLiteral("将替换考生原有的照片")
                                      : QStringLiteral("替换了考生原有的照片"));
        if (!details.isEmpty())
            s += QStringLiteral("，") + details.join(QStringLiteral("，"));
        // bytesIn sums the files as read and bytesStored the JPEGs kept, over the found photos
        // only.
        s += (preview ? QStringLiteral("。文件共 %1，将存储 %2。") : QStringLiteral("。文件共 %1，存储 %2。"))
                 .arg(amount(bytesIn), amount(bytesStored));
    }
    // An apply's problems were not imported; a GoodOnes preview says they will be skipped; an
    // AllOrNothing preview says nothing will be written until they are fixed.
    if (problemCount > 0) {
        if (!preview)
            s += QStringLiteral("\n%1 个文件有问题，没有导入。").arg(problemCount);
        else if (scope == Scope::GoodOnes)
            s += QStringLiteral("\n%1 个文件有问题，导入时跳过。").arg(problemCount);
        else
            s += QStringLiteral("\n%1 个文件有问题：改正之前，导入不会写入任何内容。").arg(problemCount);
    }
    return s;
}

std::vector<PhotoImport::Source> PhotoImport::folder(const QString& path)
{
    const QDir dir(path);
    if (!dir.exists())
        throw Exception(QStringLiteral("文件夹 %1 不存在").arg(path));
    std::vector<Source> files;
    // Hidden files are listed too, so that ignored() can skip them by name; entries come sorted by
    // name, and subfolders are not listed.
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString filePath = file.filePath();
        // The reader keeps only the path, so a file is opened when run asks for its bytes, one at
        // a time.
        files.push_back({file.fileName(), dir.filePath(file.fileName()), file.size(), [filePath] {
                             QFile f(filePath);
                             // The message depends on whether the file is readable at all, to tell
                             // a permission problem from another failure.
                             if (!f.open(QIODevice::ReadOnly))
                                 throw Exception(QFileInfo(filePath).isReadable()
                                                     ? QStringLiteral("无法读取这个文件")
                                                     : QStringLiteral("没有读取这个文件的权限"));
                             // At most one byte more than maxFileBytes is read, so a file larger
                             // than the limit never comes in whole.
                             QByteArray data = f.read(rules().maxFileBytes + 1);
                             if (f.error() != QFile::NoError)
                                 throw Exception(QStringLiteral("无法读取这个文件"));
                             return data;
                         }});
    }
    return files;
}

PhotoImport::Source PhotoImport::inMemory(const QString& name, QByteArray bytes)
{
    const qint64 size = bytes.size();
    // The lambda owns the bytes and returns them on each call; shownAs is the name itself.
    return {name, name, size, [bytes = std::move(bytes)] { return bytes; }};
}

PhotoImport::Summary PhotoImport::run(CandidateStore& store, const std::vector<Source>& files,
                                      const QString& from, ImportMode mode, const StaffActor& actor,
                                      Scope scope)
{
    // Exactly 12 digits then .jpg, .jpeg or .png in any case; the digits are the exam number.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{12})\\.(jpg|jpeg|png)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const PhotoRules photoRules = rules();

    // Every file is decoded and checked before the database is touched.
    std::vector<Problem> problems;
    std::vector<Prepared> photos;
    QHash<QString, QString> fileOf;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Source& file = files[i];
        if (ignored(file.name))
            continue;
        // Records this file's index, so the problem sorts back into its place.
        const auto problem = [&](const QString& why) { problems.push_back({i, file.shownAs, why}); };
        const auto m = pattern.match(file.name);
        if (!m.hasMatch()) {
            problem(QStringLiteral("文件名应为12位中考准考证号加 .jpg、.jpeg 或 .png"));
            continue;
        }
        const QString kh = m.captured(1);
        // fileOf is filled before decoding, so a second file for the same exam number is refused
        // even when the first one later fails; with name order, 123456789012.jpg wins over the
        // .png.
        if (const auto seen = fileOf.constFind(kh); seen != fileOf.constEnd()) {
            problem(QStringLiteral("与 %1 是同一名考生的照片").arg(*seen));
            continue;
        }
        fileOf.insert(kh, file.name);
        try {
            // A file over the limit is not read at all.
            PhotoNormaliser::checkFileSize(file.size, photoRules);
            const QByteArray bytes = file.bytes();
            const PhotoNormaliser::Photo normalised = PhotoNormaliser::normalise(bytes, photoRules);
            Prepared p;
            p.index = i;
            p.fileName = file.name;
            p.shownAs = file.shownAs;
            p.kh = kh.toStdString();
            // Always JPEG, since the normaliser's output is what is stored.
            p.picture.mimeType = "image/jpeg";
            p.picture.bytes = normalised.jpeg.toStdString();
            p.picture.setBy = actor.account;
            p.original = normalised.original;
            p.stored = normalised.stored;
            // The size actually read, which may differ from Source::size.
            p.bytesIn = bytes.size();
            photos.push_back(std::move(p));
        } catch (const Exception& e) { // PhotoRefused, or a file that cannot be read
            problem(e.message());
        }
    }

    // The same lookups for a preview (read-only) and an apply (inside its write).
    std::vector<Problem> unknown;
    std::vector<Found> found;
    // found takes the row as read in this transaction, so replaced reflects the photo the
    // candidate had at that moment.
    const auto check = [&](CandidateReader& reader) {
        unknown.clear();
        found.clear();
        for (const Prepared& p : photos) {
            if (std::optional<CandidateRow> row = reader.findByKH(p.kh))
                found.push_back({&p, std::move(*row)});
            else
                unknown.push_back(
                    {p.index, p.shownAs,
                     QStringLiteral("中考准考证号 %1 不在考生表中").arg(QString::fromStdString(p.kh))});
        }
    };
    // With no decodable photo there is nothing to look up, and the database is not opened.
    if (!photos.empty()) {
        // An import refused already needs only the lookups, to list every problem.
        if (mode == ImportMode::Preview || (scope == Scope::AllOrNothing && !problems.empty())) {
            store.read(check);
        } else {
            const QDateTime now = Clock::currentDateTime();
            try {
                store.write([&](CandidateWriter& writer) {
                    check(writer);
                    // Nothing found, or an unknown exam number under AllOrNothing, leaves the
                    // write without storing anything.
                    if (found.empty() || (scope == Scope::AllOrNothing && !unknown.empty()))
                        throw RollBack();
                    for (const Found& f : found) {
                        const Prepared& p = *f.photo;
                        // Each photo gets a key derived from its bytes, replacing any photo the
                        // candidate had.
                        writer.setPhoto(f.row.id, keyOf(p.kh, p.picture.bytes), p.picture);
                        const nlohmann::ordered_json changes = {
                            {"file", p.fileName.toStdString()},
                            {"photo", QStringLiteral("%1×%2 JPEG，%3 字节")
                                          .arg(p.stored.width())
                                          .arg(p.stored.height())
                                          .arg(p.picture.bytes.size())
                                          .toStdString()},
                        };
                        AuditEntry entry;
                        entry.when = now;
                        entry.source = actor.peer;
                        entry.account = actor.account;
                        entry.action = "import-photos";
                        entry.kh = p.kh;
                        // The replace handler puts a substitute for bytes of a file name that are
                        // not valid UTF-8 instead of throwing.
                        entry.changes =
                            changes.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                        entry.result = "applied";
                        writer.appendAudit(entry);
                    }
                });
            } catch (const RollBack&) {
                // Nothing was stored, so the summary must report no photos.
                found.clear();
            }
        }
    }

    // The stable sort keeps a file's own problem before its lookup problem and puts all in file
    // order.
    problems.insert(problems.end(), unknown.begin(), unknown.end());
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.index < b.index; });
    InputErrors errors;
    for (const Problem& p : problems)
        errors.add(p.shownAs, p.why);
    // No photo and no problem means the folder held only ignored files or none; reported against
    // `from`.
    if (photos.empty() && errors.isEmpty())
        errors.add(from, QStringLiteral("其中没有照片（文件名应为12位中考准考证号加 .jpg、.jpeg 或 .png）"));

    Summary summary;
    summary.mode = mode;
    summary.scope = scope;
    // found is in the order of photos, which is file order, so items are too.
    for (const Found& f : found) {
        const Prepared& p = *f.photo;
        Item item{p.fileName,
                  p.kh,
                  f.row.id,
                  p.original,
                  p.stored,
                  qint64(p.picture.bytes.size()),
                  bool(f.row.values[Photo])};
        ++summary.photos;
        // Counts a photo as shrunk when its stored size differs from the original's.
        summary.shrunk += p.stored != p.original;
        summary.replaced += item.replaced;
        summary.bytesIn += p.bytesIn;
        summary.bytesStored += item.bytesStored;
        summary.items.push_back(std::move(item));
    }
    summary.problems = errors.problems();
    summary.problemCount = errors.count();
    if (mode == ImportMode::Apply) {
        // The refusal is logged first, then throwIfAny throws InputRefused with every problem
        // collected.
        if (summary.photos == 0 || (scope == Scope::AllOrNothing && !errors.isEmpty())) {
            StaffLog::write(
                actor,
                QStringLiteral("从 %1 导入照片被拒绝：%2 处错误，没有写入").arg(from).arg(errors.count()));
            errors.throwIfAny();
        }
        // A GoodOnes apply that stored some photos logs how many files had problems as well.
        StaffLog::write(actor,
                        QStringLiteral("从 %1 导入照片：%2 张，替换 %3 名考生原有的照片%4")
                            .arg(from)
                            .arg(summary.photos)
                            .arg(summary.replaced)
                            .arg(errors.isEmpty()
                                     ? QString()
                                     : QStringLiteral("；%1 个文件有问题，没有导入").arg(errors.count())));
    }
    return summary;
}

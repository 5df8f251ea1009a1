#include "server/staff/PhotoImport.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "server/staff/InputErrors.h"
#include "server/staff/StaffActor.h"
#include "server/staff/StaffFiles.h"
#include "server/staff/StaffLog.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"
#include "server/store/Picture.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <vector>

namespace {
using namespace CandidateSchema;

// Smaller than this is no photo of a face.
constexpr QSize MinSize{32, 32};

struct Prepared
{
    QString fileName;
    QString shownAs;
    std::string kh;
    Picture picture;
    QSize original;
    QSize stored;
};

// Leaves a preview's transaction, or one with problems, without committing.
struct RollBack
{
};

bool ignored(const QString& fileName)
{
    // What file managers and cameras leave in a folder.
    const QString name = fileName.toLower();
    return name.startsWith(QLatin1Char('.')) || name == QLatin1String("thumbs.db") ||
           name == QLatin1String("desktop.ini");
}

// Decodes by content, whatever the extension says; the reason in words when it is not a picture.
std::optional<QString> prepare(const PhotoImport::Source& file, Prepared& out)
{
    if (file.size > PhotoImport::MaxFileBytes)
        return QStringLiteral("文件太大（%1 字节，最多 %2 字节）")
            .arg(file.size)
            .arg(PhotoImport::MaxFileBytes);
    if (file.size == 0)
        return QStringLiteral("文件是空的");
    const QByteArray bytes = file.bytes();
    if (bytes.isEmpty())
        return QStringLiteral("文件是空的");
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png")
        return QStringLiteral("不是 JPEG 或 PNG 图片");
    reader.setAutoTransform(true);
    // Refused before decoding: a small file can declare a picture too large for memory.
    if (const QSize declared = reader.size(); declared.width() > 10000 || declared.height() > 10000)
        return QStringLiteral("图片尺寸过大（%1×%2 像素）").arg(declared.width()).arg(declared.height());
    const QImage image = reader.read();
    if (image.isNull())
        return QStringLiteral("图片已损坏，无法解码（%1）").arg(reader.errorString());
    if (image.width() < MinSize.width() || image.height() < MinSize.height())
        return QStringLiteral("图片太小（%1×%2 像素，至少 %3×%4）")
            .arg(image.width())
            .arg(image.height())
            .arg(MinSize.width())
            .arg(MinSize.height());

    QImage fitted = image;
    if (image.width() > PhotoImport::MaxSize.width() || image.height() > PhotoImport::MaxSize.height())
        fitted = image.scaled(PhotoImport::MaxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // JPEG has no transparency: what was transparent becomes white, as on paper.
    QImage flat(fitted.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, fitted);
    }
    QByteArray encoded;
    QBuffer sink(&encoded);
    sink.open(QIODevice::WriteOnly);
    if (!flat.save(&sink, "JPG", PhotoImport::JpegQuality))
        return QStringLiteral("无法重新编码为 JPEG");

    out.picture.mimeType = "image/jpeg";
    out.picture.bytes = encoded.toStdString();
    out.original = image.size();
    out.stored = flat.size();
    return std::nullopt;
}

// A new key for new bytes, so that a client never takes a replaced photo for the one it saw.
std::string keyOf(const std::string& kh, const std::string& bytes)
{
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                                       QCryptographicHash::Sha256);
    return kh + "-" + digest.left(6).toHex().toStdString();
}
} // namespace

QString PhotoImport::Summary::text(const QString& from) const
{
    QString s = QStringLiteral("%1 %2 张照片（%3 张缩小到 %4×%5 以内，%6了 %7 名考生原有的照片；"
                               "读入 %8 KB，存储 %9 KB）")
                    .arg(mode == ImportMode::Preview ? QStringLiteral("预览：可从 %1 导入").arg(from)
                                                     : QStringLiteral("已从 %1 导入").arg(from))
                    .arg(photos)
                    .arg(shrunk)
                    .arg(MaxSize.width())
                    .arg(MaxSize.height())
                    .arg(mode == ImportMode::Preview ? QStringLiteral("将替换") : QStringLiteral("替换"))
                    .arg(replaced)
                    .arg((bytesIn + 1023) / 1024)
                    .arg((bytesStored + 1023) / 1024);
    if (problemCount > 0)
        s += QStringLiteral("\n发现 %1 处错误，导入时将不会写入任何内容").arg(problemCount);
    return s;
}

std::vector<PhotoImport::Source> PhotoImport::folder(const QString& path)
{
    const QDir dir(path);
    if (!dir.exists())
        throw Exception(QStringLiteral("文件夹 %1 不存在").arg(path));
    std::vector<Source> files;
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString filePath = file.filePath();
        files.push_back({file.fileName(), dir.filePath(file.fileName()), file.size(),
                         [filePath] { return StaffFiles::read(filePath, MaxFileBytes); }});
    }
    return files;
}

PhotoImport::Source PhotoImport::inMemory(const QString& name, QByteArray bytes)
{
    const qint64 size = bytes.size();
    return {name, name, size, [bytes = std::move(bytes)] { return bytes; }};
}

PhotoImport::Summary PhotoImport::run(CandidateStore& store, const std::vector<Source>& files,
                                      const QString& from, ImportMode mode, const StaffActor& actor)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{12})\\.(jpg|jpeg|png)$"),
                                            QRegularExpression::CaseInsensitiveOption);

    InputErrors errors;
    std::vector<Prepared> photos;
    QHash<QString, QString> fileOf;
    Summary summary;
    summary.mode = mode;
    for (const Source& file : files) {
        if (ignored(file.name))
            continue;
        const auto m = pattern.match(file.name);
        if (!m.hasMatch()) {
            errors.add(file.shownAs, QStringLiteral("文件名应为12位中考准考证号加 .jpg、.jpeg 或 .png"));
            continue;
        }
        const QString kh = m.captured(1);
        if (const auto seen = fileOf.constFind(kh); seen != fileOf.constEnd()) {
            errors.add(file.shownAs, QStringLiteral("与 %1 是同一名考生的照片").arg(*seen));
            continue;
        }
        fileOf.insert(kh, file.name);
        Prepared p;
        p.fileName = file.name;
        p.shownAs = file.shownAs;
        p.kh = kh.toStdString();
        if (const auto problem = prepare(file, p)) {
            errors.add(file.shownAs, *problem);
            continue;
        }
        summary.bytesIn += file.size;
        photos.push_back(std::move(p));
    }
    if (photos.empty() && errors.isEmpty())
        errors.add(from, QStringLiteral("其中没有照片（文件名应为12位中考准考证号加 .jpg、.jpeg 或 .png）"));

    if (!photos.empty()) {
        const QDateTime now = Clock::currentDateTime();
        try {
            store.write([&](CandidateWriter& writer) {
                for (const Prepared& p : photos) {
                    const std::optional<CandidateRow> row = writer.findByKH(p.kh);
                    if (!row) {
                        errors.add(
                            p.shownAs,
                            QStringLiteral("中考准考证号 %1 不在考生表中").arg(QString::fromStdString(p.kh)));
                        continue;
                    }
                    Item item{p.fileName,
                              p.kh,
                              row->id,
                              p.original,
                              p.stored,
                              qint64(p.picture.bytes.size()),
                              bool(row->values[Photo])};
                    summary.replaced += item.replaced;
                    writer.setPhoto(row->id, keyOf(p.kh, p.picture.bytes), p.picture);
                    ++summary.photos;
                    summary.shrunk += p.stored != p.original;
                    summary.bytesStored += item.bytesStored;
                    summary.items.push_back(item);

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
                    entry.changes =
                        changes.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                    entry.result = "applied";
                    writer.appendAudit(entry);
                }
                if (!errors.isEmpty() || mode == ImportMode::Preview)
                    throw RollBack();
            });
        } catch (const RollBack&) {
        }
    }
    summary.problems = errors.problems();
    summary.problemCount = errors.count();
    if (mode == ImportMode::Apply) {
        if (!errors.isEmpty())
            StaffLog::write(
                actor,
                QStringLiteral("从 %1 导入照片被拒绝：%2 处错误，没有写入").arg(from).arg(errors.count()));
        errors.throwIfAny();
        StaffLog::write(actor, QStringLiteral("从 %1 导入照片：%2 张，替换 %3 名考生原有的照片")
                                   .arg(from)
                                   .arg(summary.photos)
                                   .arg(summary.replaced));
    }
    return summary;
}

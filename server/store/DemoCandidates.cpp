#include "server/store/DemoCandidates.h"

#include "base/candidate/Subjects.h"
#include "base/rules/IdentityNumber.h"
#include "base/rules/Verdict.h"
#include "server/store/CandidateRow.h"
#include "server/store/Picture.h"

#include <QBuffer>
#include <QDate>
#include <QImage>
#include <QPainter>
#include <QStringList>

namespace {
using namespace CandidateSchema;

const char* const Surnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴",
                                "徐", "孙", "胡", "朱", "高", "林", "何", "郭", "马", "罗",
                                "梁", "宋", "郑", "谢", "韩", "唐", "冯", "于", "董", "萧",
                                "程", "曹", "袁", "邓", "许", "傅", "沈", "曾", "彭", "吕"};
const char* const GivenNames[] = {"子涵", "浩然", "欣怡", "梓萱", "宇轩", "雨桐", "俊杰", "思琪",
                                  "博文", "诗涵", "明轩", "佳怡", "天宇", "梦瑶", "一鸣", "若曦",
                                  "志强", "晓东", "婉清", "嘉懿", "伟",   "静",   "磊",   "敏",
                                  "鹏",   "丽",   "杰",   "娜",   "涛",   "芳",   "睿",   "悦",
                                  "航",   "琳",   "昊",   "颖",   "宁",   "洁",   "凯",   "倩"};
const char* const Schools[] = {"霁川市第一中学", "霁川市第二中学", "霁川市实验中学", "城南中学",
                               "城北中学",       "霁川外国语学校", "东湖中学",       "西山中学"};
const char* const Districts[] = {"城关区", "东湖区", "西山区", "南河区", "北塔区"};
const char* const Streets[] = {"人民路", "解放路", "建设街", "文化路",
                               "和平街", "新华路", "学府路", "滨河路"};
// Area codes of the invented city's districts.
const char* const AreaCodes[] = {"620102", "620103", "620104", "620105", "620111"};

template <typename T, std::size_t N> const T& pick(QRandomGenerator& r, const T (&items)[N])
{
    return items[r.bounded(int(N))];
}

std::string text(const QString& s)
{
    return s.toStdString();
}
} // namespace

DemoCandidates::DemoCandidates(int count)
    : m_count(count), m_photoVariants(std::min(count, 48)), m_drawn(std::size_t(m_photoVariants)),
      m_random(2018)
{
}

bool DemoCandidates::next(CandidateRow& row, Picture& photo)
{
    if (m_index >= m_count)
        return false;
    const int i = m_index++;
    QRandomGenerator& r = m_random;

    // The registration form's subject list, trailing spaces included; basketball first, volleyball second.
    static const QStringList subjects = Subjects::subjects();
    const bool male = r.bounded(2) == 0;
    int subject = r.bounded(int(subjects.size()));
    if (subject == 0 && !male)
        subject = 1; // basketball is for boys,
    else if (subject == 1 && male)
        subject = 0; // volleyball for girls

    // Born between September 2002 and August 2004: this year's middle-school graduates.
    const QDate birth = QDate(2002, 9, 1).addDays(r.bounded(730));
    int sequence = r.bounded(500) * 2 + (male ? 1 : 0); // the 17th digit is odd for men
    const std::string first17 =
        text(QString::fromLatin1(pick(r, AreaCodes)) + birth.toString(QStringLiteral("yyyyMMdd")) +
             QStringLiteral("%1").arg(sequence, 3, 10, QLatin1Char('0')));
    const std::string sfz = first17 + IdentityNumber::checkCharacter(first17);

    // Unique by construction: the index takes the last six places.
    const std::string kh = text(QStringLiteral("2018%1%2")
                                    .arg(1 + i % 5, 2, 10, QLatin1Char('0'))
                                    .arg(i + 1, 6, 10, QLatin1Char('0')));

    row.values[KH] = kh;
    row.values[Sfz] = sfz;
    row.values[StudentName] = std::string(pick(r, Surnames)) + pick(r, GivenNames);
    row.values[School] = pick(r, Schools);
    row.values[Tel] = text(
        QStringLiteral("1%1%2").arg(3 + r.bounded(7)).arg(r.bounded(1000000000), 9, 10, QLatin1Char('0')));
    row.values[Addr] =
        text(QStringLiteral("霁川市%1%2%3号")
                 .arg(QString::fromUtf8(pick(r, Districts)), QString::fromUtf8(pick(r, Streets)))
                 .arg(1 + r.bounded(300)));
    row.values[Zhuanye] = text(subjects[subject]);
    row.values[Ceshih] = text(QStringLiteral("CS%1%2")
                                  .arg(subject + 1, 2, 10, QLatin1Char('0'))
                                  .arg(i + 1, 6, 10, QLatin1Char('0')));
    row.values[Sex] = male ? "男" : "女";
    row.values[Kc] = text(QStringLiteral("第%1考场").arg(subject + 1));

    const int verdict = r.bounded(10);
    if (verdict < 5) {
        row.values[Ceshihege] = text(Verdict::passed());
        if (r.bounded(3) == 0)
            row.values[Zkcj] = text(QStringLiteral("%1.%2").arg(480 + r.bounded(250)).arg(r.bounded(2) * 5));
    } else if (verdict < 8) {
        row.values[Ceshihege] = text(Verdict::failed());
    } // the rest are not judged yet

    // Most candidates have a photo; with many candidates they share a few pictures.
    if (i % 9 != 4) {
        const int variant = i % m_photoVariants;
        row.values[CandidateSchema::Photo] = text(QStringLiteral("demo-%1").arg(variant));
        // The first candidate to show a picture brings it; those without a photo skip some
        // variants, so that is not always the candidate of the variant's own number.
        if (!m_drawn[std::size_t(variant)]) {
            m_drawn[std::size_t(variant)] = true;
            photo.mimeType = "image/jpeg";
            photo.bytes = drawPhoto(variant).toStdString();
        }
    }
    return true;
}

QByteArray DemoCandidates::drawPhoto(int variant)
{
    // A passport-style silhouette; shapes only, so no fonts are needed.
    QImage image(96, 128, QImage::Format_RGB32);
    const QColor background = QColor::fromHsv((variant * 47) % 360, 40, 235);
    const QColor figure = QColor::fromHsv((variant * 47 + 180) % 360, 90, 110);
    image.fill(background);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(figure);
        p.drawEllipse(QRectF(28, 22, 40, 48));
        p.drawRoundedRect(QRectF(10, 80, 76, 70), 30, 30);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

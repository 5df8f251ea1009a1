#include "staff/core/Candidate.h"

#include "base/core/Exception.h"

#include <QJsonValue>

namespace {
struct FieldInfo
{
    const char* name;
    const char* label;
};

// Indexed by CandidateField.
constexpr FieldInfo Fields[Candidate::FieldCount] = {
    {"KH", "中考准考证号"}, {"sfz", "身份证号"},  {"studentname", "姓名"}, {"school", "毕业学校"},
    {"tel", "联系电话"},    {"addr", "家庭住址"}, {"zhuanye", "测试专业"}, {"ceshih", "专业测试准考证号"},
    {"sex", "性别"},        {"kc", "考场"},       {"zkcj", "中考成绩"},    {"ceshihege", "专业测试结果"},
    {"photo", "照片"},
};
} // namespace

QString Candidate::fieldName(CandidateField field)
{
    return QString::fromLatin1(Fields[std::size_t(field)].name);
}

QString Candidate::fieldLabel(CandidateField field)
{
    return QString::fromUtf8(Fields[std::size_t(field)].label);
}

Candidate Candidate::fromJson(const QJsonObject& row)
{
    const auto malformed = [] {
        return ConnectionError(QStringLiteral("应用服务器的应答格式错误：考生记录不完整。"));
    };
    const QJsonValue id = row.value(QLatin1String("id"));
    if (!id.isDouble())
        throw malformed();
    Candidate c;
    c.id = qint64(id.toDouble());
    for (int i = 0; i < FieldCount; ++i) {
        const QJsonValue v = row.value(fieldName(CandidateField(i)));
        if (v.isString())
            c.values[std::size_t(i)] = v.toString();
        else if (!v.isNull())
            throw malformed();
    }
    return c;
}

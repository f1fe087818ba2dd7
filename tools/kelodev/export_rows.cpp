#include "export_rows.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/packed_record_access.h"

namespace kelodev {
namespace {
// The columns that come before the record's fields.
constexpr const char* kLeadingColumns = "timeMs,frame,kind";

// Calls visit(group, field, axis, value) for every number of the record, in
// the record's order, under the names record_json gives them (a test holds
// the two to the same names) (vectors with
// the axes x y z, rotations x y z w, "" for a single number). The names are
// joined only for the heading: a row formats numbers alone.
template <typename Visit>
void visitRecord(const KeloData& d, Visit&& visit) {
    auto vec = [&](const char* g, const char* name, const KELOVR::KVector3& v) {
        visit(g, name, "x", float(v.x));
        visit(g, name, "y", float(v.y));
        visit(g, name, "z", float(v.z));
    };
    auto quat = [&](const char* g, const char* name, const KELOVR::KQuaternion& q) {
        visit(g, name, "x", float(q.x));
        visit(g, name, "y", float(q.y));
        visit(g, name, "z", float(q.z));
        visit(g, name, "w", float(q.w));
    };
    auto controller = [&](const char* g, const ControllerData& c) {
        vec(g, "position", c.position);
        quat(g, "rotation", c.rotation);
        vec(g, "velocity", c.velocity);
        vec(g, "angularVelocity", c.angularVelocity);
        visit(g, "statusFlag", "", uint32_t(c.statusFlag));
        visit(g, "battery", "", uint32_t(c.battery));
        visit(g, "buttons", "", uint32_t(c.buttons));
        visit(g, "touched", "", uint32_t(c.touched));
        visit(g, "touchpadX", "", float(c.touchpadX));
        visit(g, "touchpadY", "", float(c.touchpadY));
        visit(g, "sequence", "", uint32_t(c.sequence));
        visit(g, "auxValue", "", float(c.auxValue));
    };
    vec("head", "position", d.head.position);
    quat("head", "rotation", d.head.rotation);
    vec("head", "velocity", d.head.velocity);
    vec("head", "angularVelocity", d.head.angularVelocity);
    visit("head", "statusFlag", "", uint32_t(d.head.statusFlag));
    vec("head", "originPosition", d.head.originPosition);
    vec("head", "rawAcceleration", d.head.rawAcceleration);
    controller("leftHand", d.leftHand);
    controller("rightHand", d.rightHand);
    vec("baseStation", "position", d.baseStation.position);
    visit("baseStation", "battery", "", uint32_t(d.baseStation.battery));
}

// The shortest text that reads back as the same number.
template <typename Number>
void appendNumber(std::string& out, Number value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    out.append(text, error == std::errc() ? end : text);
}

std::string kindText(uint8_t kind) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(kind));
    return text;
}

struct CsvRow {
    std::string& out;
    template <typename Number>
    void operator()(const char*, const char*, const char*, Number value) {
        out += ',';
        appendNumber(out, value);
    }
};

// The record as nested objects, a vector or rotation as an array, in the
// visiting order: each number says where it belongs.
class JsonRecord {
public:
    explicit JsonRecord(std::string& out) : m_Out(out) {}
    template <typename Number>
    void operator()(const char* group, const char* field, const char* axis, Number value) {
        const bool firstOfArray = *axis == 'x';
        const bool newGroup = !m_Group || std::strcmp(group, m_Group) != 0;
        if (m_InArray && (firstOfArray || !*axis || newGroup)) m_Out += ']';
        if (newGroup) {
            m_Out += m_Group ? "}," : "";
            m_Out += '"';
            m_Out += group;
            m_Out += "\":{";
            m_Group = group;
            m_First = true;
        }
        if (!*axis || firstOfArray) {
            m_Out += m_First ? "\"" : ",\"";
            m_Out += field;
            m_Out += firstOfArray ? "\":[" : "\":";
            m_First = false;
        } else {
            m_Out += ',';
        }
        m_InArray = *axis != 0;
        appendNumber(m_Out, value);
    }
    void finish() {
        if (m_InArray) m_Out += ']';
        if (m_Group) m_Out += '}';
    }

private:
    std::string& m_Out;
    const char* m_Group = nullptr;
    bool m_First = true;
    bool m_InArray = false;
};
}  // namespace

KELO_PACKED_RECORD_ACCESS std::string csvHeading() {
    std::string heading = kLeadingColumns;
    visitRecord(KeloData{}, [&](const char* group, const char* field, const char* axis, auto) {
        heading += std::string(",") + group + "." + field + (*axis ? std::string(".") + axis : "");
    });
    return heading + "\n";
}

void appendRow(ExportFormat format, const DecodedRecord& r, std::string& out) {
    if (format == ExportFormat::Csv) {
        appendNumber(out, r.timeMs);
        out += ',';
        appendNumber(out, r.frame);
        out += ',';
        out += kindText(r.kind);
        visitRecord(*r.record, CsvRow{out});
        out += '\n';
        return;
    }
    out += "{\"timeMs\":";
    appendNumber(out, r.timeMs);
    out += ",\"frame\":";
    appendNumber(out, r.frame);
    out += ",\"kind\":\"" + kindText(r.kind) + "\",";
    JsonRecord json(out);
    visitRecord(*r.record, json);
    json.finish();
    out += "}\n";
}

}  // namespace kelodev

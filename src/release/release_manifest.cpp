/*
 * Reads a manifest's JSON through parser events, without building a document tree, and stops at
 * the first fault with its kind and member path. parseManifest checks the whole text first, then
 * lets ManifestEvents follow the parse: key notes the place of the coming value, take hands that
 * place to the value's event, and the role in it decides whether the value is stored, skipped or
 * refused. readReleaseManifest wants the members in MemberRoles; checkManifestText runs the same
 * events with the root's members skipped, which leaves syntax, duplicate names, depth and a root
 * that is an object.
 */
#include "release/release_manifest.h"

#include <algorithm>
#include <functional>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "record/record_reader.h"
#include "release/pem.h"

namespace tolvarine {
namespace {

using Json = nlohmann::json;

constexpr auto FaultWords = TOLVARINE_WORD_ARRAY(TOLVARINE_MANIFEST_FAULTS);

// What a value means to the reader, by where it stands.
enum class Role : std::uint8_t {
    // A Skipped value is not looked at for its content, but names inside it still may not repeat
    // and its nesting still counts.
    Skipped, Root, Product, Sequence, Files, File, Sha256, Size, Trust, Add, AddedKey, Retire,
    RetiredId
};

// The members the helper reads, by the role of the object that holds them.
struct MemberRole {
    Role parent;
    std::string_view name;
    Role role;
};

// childRole searches this by parent and name, so a name has meaning in its own object alone:
// "size" counts inside a file's object and is skipped at the root.
constexpr std::array<MemberRole, 11> MemberRoles{{
    {Role::Root, "product", Role::Product}, {Role::Root, "sequence", Role::Sequence},
    {Role::Root, "files", Role::Files},     {Role::Root, "trust", Role::Trust},
    {Role::Files, ManifestFileNames[0], Role::File},
    {Role::Files, ManifestFileNames[1], Role::File},
    {Role::Files, ManifestFileNames[2], Role::File},
    {Role::File, "sha256", Role::Sha256},   {Role::File, "size", Role::Size},
    {Role::Trust, "add", Role::Add},        {Role::Trust, "retire", Role::Retire},
}};

constexpr std::array<std::string_view, 3> RootRequired{"product", "sequence", "files"};
constexpr std::array<std::string_view, 2> FileRequired{"sha256", "size"};

// An empty answer means nothing is required. Trust gets one, so "add" and "retire" may each be
// absent, as may "trust" itself.
std::span<const std::string_view> requiredMembers(Role role) {
    if (role == Role::Root) return RootRequired;
    if (role == Role::Files) return ManifestFileNames;
    if (role == Role::File) return FileRequired;
    return {};
}

// A value about to be read: its role, its member path, and the content file it belongs to.
struct Place {
    Role role = Role::Root;
    std::string path;
    std::size_t file = 0;
};

// An object or array being read.
struct Container {
    Place place;
    bool array = false;
    // Serves two checks: key refuses a name already in it, and end_object looks here for the
    // required ones.
    std::set<std::string, std::less<>> names;
    std::size_t next = 0;  // the position of an array's next element
    Place member;          // the place of an object's member whose name was read last
};

std::string memberPath(std::string_view path, std::string_view name) {
    return path.empty() ? std::string(name) : std::string(path).append(".").append(name);
}

// Gives the array's size for an unknown name. key calls it for Role::File alone, which childRole
// gives just to names in ManifestFileNames, so the index stays in range.
std::size_t fileIndex(std::string_view name) {
    return static_cast<std::size_t>(
        std::find(ManifestFileNames.begin(), ManifestFileNames.end(), name) -
        ManifestFileNames.begin());
}

// The parser's number for a text that is no plain unsigned decimal of 64 bits.
ManifestFault numberFault(std::string_view text) {
    // The order decides between faults: "-1.5" is Negative, "1.5e3" Exponent and "1.5" Fraction.
    // What is left, such as 18446744073709551616, is too large.
    if (text.starts_with('-')) return ManifestFault::Negative;
    if (text.find_first_of("eE") != std::string_view::npos) return ManifestFault::Exponent;
    if (text.find('.') != std::string_view::npos) return ManifestFault::Fraction;
    return ManifestFault::OutOfRange;
}

bool isUnsignedRole(Role role) { return role == Role::Sequence || role == Role::Size; }

// The parser's events (nlohmann's SAX interface). Every fault stops the parse at once, so that
// nesting is refused before it goes deep and nothing after a fault is looked at.
class ManifestEvents {
public:
    explicit ManifestEvents(bool helperMembers) : helperMembers_(helperMembers) {}

    bool null() { return otherScalar(); }
    bool boolean(bool) { return otherScalar(); }
    bool binary(Json::binary_t&) { return otherScalar(); }
    // The parser sends an integer here when it has a minus sign; others come as unsigned or, when
    // too large, as float with their text.
    bool number_integer(Json::number_integer_t) { return badNumber(ManifestFault::Negative); }
    bool number_float(Json::number_float_t, const std::string& text) {
        return badNumber(numberFault(text));
    }
    bool number_unsigned(Json::number_unsigned_t value);
    bool string(std::string& text);
    bool start_object(std::size_t);
    bool key(std::string& name);
    bool end_object();
    bool start_array(std::size_t);
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        // Names the innermost open object or array, since the parser gives a position and no
        // member.
        return refuse(ManifestFault::Malformed, open_.empty() ? "" : open_.back().place.path);
    }

    const ReleaseManifest& manifest() const { return manifest_; }
    ManifestRefusal refusal() const { return refusal_.value_or(ManifestRefusal{}); }

private:
    Place take();
    std::optional<Role> childRole(Role parent, std::string_view name) const;
    bool open(Place place, bool array);
    bool refuse(ManifestFault fault, std::string member) {
        refusal_ = ManifestRefusal{fault, std::move(member)};
        return false;
    }
    bool refuseType(const Place& place) {
        return place.role == Role::Root ? refuse(ManifestFault::NotObject, "")
                                        : refuse(ManifestFault::WrongType, place.path);
    }
    bool otherScalar() {
        const Place place = take();
        return place.role == Role::Skipped || refuseType(place);
    }
    // Tells the exact number fault just for the two members that want a number; elsewhere a number
    // is skipped or is of the wrong type.
    bool badNumber(ManifestFault fault) {
        const Place place = take();
        if (isUnsignedRole(place.role)) return refuse(fault, place.path);
        return place.role == Role::Skipped || refuseType(place);
    }
    bool text(const Place& place, const std::string& text);

    bool helperMembers_;
    ReleaseManifest manifest_;
    std::vector<Container> open_;
    std::optional<ManifestRefusal> refusal_;
};

// Has to run exactly once for each value, because in an array it also moves the position on: the
// second key in trust.add has the path "trust.add[1]".
Place ManifestEvents::take() {
    if (open_.empty()) return Place{};
    Container& container = open_.back();
    if (!container.array) return container.member;
    const Role role = container.place.role == Role::Add      ? Role::AddedKey
                      : container.place.role == Role::Retire ? Role::RetiredId
                                                             : Role::Skipped;
    const std::string path = container.place.path + "[" + std::to_string(container.next++) + "]";
    return Place{role, path, container.place.file};
}

std::optional<Role> ManifestEvents::childRole(Role parent, std::string_view name) const {
    // Skipped passes down: no entry has it as parent, so everything below a skipped value is
    // skipped as well.
    if (parent == Role::Root && !helperMembers_) return Role::Skipped;
    for (const MemberRole& member : MemberRoles)
        if (member.parent == parent && member.name == name) return member.role;
    // These two objects are closed to unknown names; the root and a file's object let them pass.
    if (parent == Role::Files || parent == Role::Trust) return std::nullopt;
    return Role::Skipped;
}

bool ManifestEvents::open(Place place, bool array) {
    // Tested before the container is added, so open_ never holds more than MaxManifestDepth.
    if (open_.size() >= MaxManifestDepth) return refuse(ManifestFault::TooDeep, place.path);
    // Created when the object opens, so that "trust": {} differs from no trust at all, and so that
    // text may dereference it for the members inside.
    if (place.role == Role::Trust) manifest_.trust.emplace();
    Container& container = open_.emplace_back();
    container.place = std::move(place);
    container.array = array;
    return true;
}

bool ManifestEvents::start_object(std::size_t) {
    Place place = take();
    switch (place.role) {
    case Role::Skipped: case Role::Root: case Role::Files: case Role::File: case Role::Trust:
        return open(std::move(place), false);
    default:
        return refuseType(place);
    }
}

bool ManifestEvents::start_array(std::size_t) {
    Place place = take();
    if (place.role == Role::Skipped || place.role == Role::Add || place.role == Role::Retire)
        return open(std::move(place), true);
    return refuseType(place);
}

bool ManifestEvents::key(std::string& name) {
    Container& container = open_.back();
    std::string path = memberPath(container.place.path, name);
    // Comes before the role is known, so repeats are refused in skipped objects too.
    if (!container.names.insert(name).second)
        return refuse(ManifestFault::DuplicateMember, std::move(path));
    const std::optional<Role> role = childRole(container.place.role, name);
    if (!role) return refuse(ManifestFault::Extra, std::move(path));
    // The index is set at the file's own name; "sha256" and "size" below inherit it and so reach
    // the right entry of manifest_.files.
    const std::size_t file = *role == Role::File ? fileIndex(name) : container.place.file;
    container.member = Place{*role, std::move(path), file};
    return true;
}

bool ManifestEvents::end_object() {
    const Container& container = open_.back();
    // The root has Role::Root in both modes, so without this test a text that is merely checked
    // would need "product", "sequence" and "files".
    if (helperMembers_)
        for (const std::string_view name : requiredMembers(container.place.role))
            if (!container.names.contains(name))
                return refuse(ManifestFault::Missing, memberPath(container.place.path, name));
    open_.pop_back();
    return true;
}

bool ManifestEvents::number_unsigned(Json::number_unsigned_t value) {
    const Place place = take();
    if (place.role == Role::Sequence) manifest_.sequence = value;
    else if (place.role == Role::Size) manifest_.files[place.file].size = value;
    else return place.role == Role::Skipped || refuseType(place);
    return true;
}

bool ManifestEvents::string(std::string& value) {
    const Place place = take();
    switch (place.role) {
    case Role::Skipped: return true;
    case Role::Product: case Role::Sha256: case Role::AddedKey: case Role::RetiredId:
        return text(place, value) || refuse(ManifestFault::BadValue, place.path);
    default: return refuseType(place);
    }
}

// Takes a text member the helper reads; false when it is not what the member holds.
bool ManifestEvents::text(const Place& place, const std::string& value) {
    // Values are stored before they are judged. That does not reach the caller, since
    // parseManifest copies the manifest after a parse without fault.
    if (place.role == Role::Product) {
        manifest_.product = value;
        return isProductName(value);
    }
    if (place.role == Role::Sha256) {
        manifest_.files[place.file].sha256 = value;
        return isLowerHexDigest(value);
    }
    if (place.role == Role::RetiredId) {
        manifest_.trust->retire.push_back(value);
        return isLowerHexDigest(value);
    }
    std::optional<std::string> der = publicKeyDer(value);
    if (der) manifest_.trust->add.push_back(std::move(*der));
    return der.has_value();
}

// The whole text's rules, then the parse; the manifest read is in `out` when nothing is refused.
std::optional<ManifestRefusal> parseManifest(std::string_view bytes, bool helperMembers,
                                             ReleaseManifest* out) {
    if (bytes.size() > MaxManifestBytes) return ManifestRefusal{ManifestFault::TooLarge, ""};
    // The parser would step over this mark by itself, and the mark is valid UTF-8, so no later
    // check would refuse it.
    if (bytes.starts_with("\xEF\xBB\xBF")) return ManifestRefusal{ManifestFault::ByteOrderMark, ""};
    // The parser checks strings alone and takes any byte of a BOM-less text for syntax.
    if (!isUtf8(bytes)) return ManifestRefusal{ManifestFault::NotUtf8, ""};
    ManifestEvents events(helperMembers);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &events);
    } catch (const Json::exception&) {
        // The parser hands its errors to the events; none is thrown here, but none may leave.
    }
    if (!parsed) return events.refusal();
    if (out != nullptr) *out = events.manifest();
    return std::nullopt;
}

}  // namespace

bool isProductName(std::string_view text) {
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        // With the cast, the bytes of UTF-8 characters beyond ASCII count as 0x80 and up and are
        // allowed.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

std::string_view manifestFaultWord(ManifestFault fault) {
    return wordOf(FaultWords, fault);
}

ManifestReading readReleaseManifest(std::string_view bytes) {
    ManifestReading reading;
    ReleaseManifest manifest;
    if (const std::optional<ManifestRefusal> refusal = parseManifest(bytes, true, &manifest))
        reading.refusal = *refusal;
    else reading.manifest = std::move(manifest);
    return reading;
}

std::optional<ManifestRefusal> checkManifestText(std::string_view bytes) {
    return parseManifest(bytes, false, nullptr);
}

}  // namespace tolvarine

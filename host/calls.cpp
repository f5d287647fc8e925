// Using a bound library: its catalogue, the records of one call (arguments
// and result) and the small conversions people need to read them.

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host/arguments.hpp"
#include "host/conversions.hpp"
#include "host/host.hpp"
#include "host/result.hpp"

namespace fxhost {

namespace {

// Bytes of the call records that no library may read; a recognisable pattern
// there makes a stray read show in its result.
constexpr std::uint8_t unread_fill = 0xA5;
// The same pattern as a whole word, for the fields of an argument record and slot that a library
// has no business reading.
constexpr std::uint64_t unread_word = 0xA5A5A5A5A5A5A5A5ULL;

// Gives -1 for anything but a digit, so callers must test the sign before combining two values.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Catalogue
// ---------------------------------------------------------------------------

const fx::func_entry& module_view::entry(int k) const {
    // Entries are numbered from 1, as the host numbers them; 0 and numbers above count() throw.
    if (k < 1 || k > count() || !catalog->entries)
        throw std::out_of_range("no catalogue entry " + std::to_string(k));
    return catalog->entries[k - 1];
}

fx::func_impl module_view::impl(int k) const {
    if (k < 1 || k > count() || !impls)
        throw std::out_of_range("no implementation " + std::to_string(k));
    // This vector is indexed by the number itself, while the catalogue is indexed from zero:
    // function 3 is entries[2] but impls[3].
    return impls[k];
}

// Returns 0 when nothing matches, which is never a valid entry number; of duplicate names the
// first is found.
int module_view::find(std::string_view name) const {
    if (!catalog || !catalog->entries) return 0;
    for (int k = 1; k <= count(); ++k) {
        const auto& e = catalog->entries[k - 1];
        // The name is a field of fixed size that a long name may fill without a terminator, so the
        // scan is bounded by the field.
        if (std::string_view(e.name, strnlen(e.name, sizeof e.name)) == name) return k;
    }
    return 0;
}

// Follows the pointers a library hands back, one link at a time: image block, module descriptor,
// dispatcher. Each is tested for null and for lying inside the library before it is used, so a
// broken library ends in a load_error that names the fault rather than in a crash.
const fx::image_info* bind_checked(host& h, const library& lib) {
    const std::string who = "library '" + lib.path() + "'";
    const fx::image_info* image = h.bind(lib);
    if (!image) throw load_error(who + ": mcn_main returned null");
    if (!lib.holds(image, sizeof *image))
        throw load_error(who + ": mcn_main returned an address outside the library");
    // The comparison leaves out the last byte of the marker array.
    if (std::memcmp(image->marker, fx::image_marker, sizeof fx::image_marker - 1) != 0)
        throw load_error(who + ": what mcn_main returned is no image information block (marker)");
    if (image->magic != fx::image_magic)
        throw load_error(who + ": the image information block has the wrong magic number " +
                         hex_number(image->magic, 8));
    const fx::module_desc* desc = image->desc;
    if (!desc) throw load_error(who + ": its image information names no module descriptor");
    if (!lib.holds(desc, sizeof *desc))
        throw load_error(who + ": its module descriptor lies outside the library");
    // Level and code must both match before the dispatcher is considered, since a descriptor of
    // another interface need not have it in this place.
    if (desc->interface_level != fx::desc_interface_level ||
        desc->interface_code != fx::desc_interface_code)
        throw load_error(who + ": its module descriptor has an unknown interface (level " +
                         std::to_string(desc->interface_level) + ", code " +
                         hex_number(desc->interface_code, 8) + ")");
    if (!desc->dispatch) throw load_error(who + ": its module descriptor names no dispatcher");
    // One byte is enough here: the address is what is tested, and the length of the routine is not
    // known.
    if (!lib.holds(reinterpret_cast<const void*>(desc->dispatch), 1))
        throw load_error(who + ": its dispatcher lies outside the library");
    return image;
}

// Binds first, then asks the dispatcher for the catalogue and the implementations. A null answer
// to either throws, so a view that is returned has both pointers set; a catalogue without entries
// is left to entry() and find() to notice.
module_view open_module(host& h, const library& lib) {
    const std::string who = "library '" + lib.path() + "'";
    module_view v;
    // Binding again is harmless (it stores the same pointers) and makes h the
    // host whose allocator and services the requests below reach.
    v.image = bind_checked(h, lib);
    v.desc = v.image->desc;
    // The dispatcher returns an untyped pointer, and the request number alone decides what it
    // points to; request and cast must be changed together.
    v.catalog = static_cast<const fx::catalog_record*>(v.desc->dispatch(fx::request_catalog));
    if (!v.catalog)
        throw load_error(who + ": the dispatcher returned null for request 1 (catalogue)");
    v.impls = static_cast<fx::func_impl const*>(v.desc->dispatch(fx::request_impl_vector));
    if (!v.impls)
        throw load_error(who + ": the dispatcher returned null for request 2 (implementations)");
    return v;
}

// ---------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------

args::args() = default;

args& args::text(std::string_view s) {
    return bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

args& args::bytes(std::span<const std::uint8_t> b) {
    // A terminator the library must not need, and a real address even for an
    // empty value.
    auto& copy = owned_.emplace_back(b.begin(), b.end());
    // The terminator is not counted: "abc" is passed with length 3 in 4 stored bytes. It is added
    // before data() is taken, because push_back may move the buffer.
    copy.push_back(0);
    return raw_char(static_cast<std::int64_t>(b.size()), copy.data());
}

// Neither copies data nor checks length, so a test can pass a negative or mismatched length; the
// caller keeps the bytes alive until the call is over.
args& args::raw_char(std::int64_t length, const std::uint8_t* data) {
    chars_.push_back(fx::char_arg{unread_word, length, data});
    // A deque leaves its elements in place when it grows at the end, so this address stays good as
    // more arguments are pushed. In a vector it could dangle.
    values_.push_back(&chars_.back());
    ++pushed_;
    return *this;
}

args& args::number(double x) {
    numbers_.push_back(x);
    values_.push_back(&numbers_.back());
    ++pushed_;
    return *this;
}

args& args::number_bits(std::uint64_t bits) {
    double x;
    static_assert(sizeof x == sizeof bits);
    // Copying the bytes keeps the exact pattern, which matters for the missing value and other
    // NaNs.
    std::memcpy(&x, &bits, sizeof x);
    return number(x);
}

args& args::missing() { return number_bits(missing_value_bits); }

args& args::null_number() {
    // The slot looks like one that was never pushed, but it is counted: the library sees an
    // argument that is present and null.
    values_.push_back(nullptr);
    ++pushed_;
    return *this;
}

args& args::set_count(int count) {
    // Changes the count the library reads, not the slots. A negative count means no override, so
    // get() then reports the number pushed.
    count_override_ = count;
    return *this;
}

// Builds the list anew from the pushed values at each call, writing over the storage of the
// previous one, so a pointer from an earlier get() must not be used after a later one.
const fx::arg_list* args::get() {
    constexpr std::size_t header = offsetof(fx::arg_list, arg);
    // There are never fewer slots than the record declares, and more when more arguments were
    // pushed.
    const std::size_t slots = std::max<std::size_t>(fx::arg_slots, values_.size());
    storage_.assign(header + slots * sizeof(fx::arg_slot), std::byte{unread_fill});

    const std::int32_t count = count_override_ >= 0 ? count_override_ : pushed_;
    // Fields are copied to their offsets in raw bytes, so whatever lies between count and the
    // first slot keeps the fill pattern.
    std::memcpy(storage_.data() + offsetof(fx::arg_list, count), &count, sizeof count);
    for (std::size_t i = 0; i < slots; ++i) {
        // Slots past the pushed ones hold null, so a read of an argument that
        // was not passed finds nothing.
        const fx::arg_slot slot{i < values_.size() ? values_[i] : nullptr, unread_word};
        std::memcpy(storage_.data() + header + i * sizeof slot, &slot, sizeof slot);
    }
    return reinterpret_cast<const fx::arg_list*>(storage_.data());
}

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

result::result(std::int64_t capacity, std::int64_t length, bool growable, std::int64_t reserved,
               std::uint8_t fill)
    : fill_(fill) {
    // The first block holds all the host promises: capacity bytes (so a
    // fixed-length result can be padded in place) or reserved, if larger.
    const std::int64_t size = std::max<std::int64_t>({capacity, reserved, 1});
    // The least size is 1, so data is a real address even when nothing may be stored: capacity -5
    // with nothing reserved gives one byte, capacity 100 with 7 reserved gives 100.
    auto& block = blocks_.emplace_back(static_cast<std::size_t>(size), fill);
    buf_.capacity = capacity;
    buf_.length = length;
    buf_.data = block.data();
    buf_.reserved = reserved;
    // A null ops is how the library learns that the block cannot grow.
    buf_.ops = growable ? &ops_.ops : nullptr;
    adopt_ops();
}

result::result(result&& other) noexcept
    : buf_(other.buf_),
      blocks_(std::move(other.blocks_)),
      grows_(std::move(other.grows_)),
      fill_(other.fill_),
      stray_ops_(other.stray_ops_) {
    fail_grow = other.fail_grow;
    // The copied pointer refers to the table inside other; it must be turned to this object's own,
    // or growth would go through a moved-from object. The data pointer needs no such change,
    // because moving blocks_ hands over the blocks without moving their bytes.
    buf_.ops = other.buf_.ops ? &ops_.ops : nullptr;
    adopt_ops();
    other.buf_ = {};
}

result& result::operator=(result&& other) noexcept {
    // Without this test, assigning an object to itself would end by clearing its own buf_.
    if (this != &other) {
        buf_ = other.buf_;
        blocks_ = std::move(other.blocks_);
        grows_ = std::move(other.grows_);
        fill_ = other.fill_;
        stray_ops_ = other.stray_ops_;
        fail_grow = other.fail_grow;
        buf_.ops = other.buf_.ops ? &ops_.ops : nullptr;
        adopt_ops();
        other.buf_ = {};
    }
    return *this;
}

void result::adopt_ops() {
    static_assert(std::is_standard_layout_v<ops_with_owner>);
    // The table must be the first member: the library passes back a pointer to ops, and the
    // entries below cast it to the whole record to find the owner.
    static_assert(offsetof(ops_with_owner, ops) == 0);
    for (auto& entry : ops_.ops.other) entry = reinterpret_cast<fx::host_routine>(&stray_entry);
    ops_.ops.grow = &grow_entry;
    // The owner is a plain address, so it must be set again whenever the object has moved.
    ops_.owner = this;
}

// The library calls through a plain function pointer, so this is static and recovers the object
// from self.
void* result::grow_entry(fx::buf_ops* self, void* data, std::int64_t size, std::uint32_t flags) {
    static_assert(std::is_same_v<decltype(&result::grow_entry), fx::grow_fn>);
    if (!self) return nullptr;
    try {
        return reinterpret_cast<ops_with_owner*>(self)->owner->grow(data, size, flags);
    } catch (...) {
        return nullptr;  // nothing may unwind through the library
    }
}

// Stands in every table entry except grow, so a call to the wrong routine is counted instead of
// jumping to a random address.
void result::stray_entry(fx::buf_ops* self) {
    if (self) ++reinterpret_cast<ops_with_owner*>(self)->owner->stray_ops_;
}

// Matches the start of a block alone; null, an unknown address or one inside a block gives 0,
// which grow() and bytes() take as nothing to copy.
std::size_t result::block_size(const void* data) const {
    if (!data) return 0;
    for (const auto& b : blocks_)
        if (b.data() == data) return b.size();
    return 0;
}

void* result::grow(void* data, std::int64_t size, std::uint32_t flags) {
    // Recorded before the request can be refused, so failed growths show in grows() too.
    grows_.push_back({data, size, flags});
    if (fail_grow || size <= 0) return nullptr;
    const std::size_t old_size = block_size(data);
    // The old block stays in blocks_ until the result goes, so the contents can be copied from it
    // and a stale pointer still points to live memory. buf_ is not changed here: recording the new
    // address is up to the caller.
    auto& block = blocks_.emplace_back(static_cast<std::size_t>(size), fill_);
    if (old_size)
        std::memcpy(block.data(), data, std::min(old_size, static_cast<std::size_t>(size)));
    return block.data();
}

std::vector<std::uint8_t> result::bytes(std::int64_t n) const {
    // A negative n asks for the length the library left, which may itself be negative and then
    // counts as 0.
    if (n < 0) n = buf_.length;
    // Never past the block: a wrong length shows as a short result, not a crash.
    const std::size_t have = block_size(buf_.data);
    const std::size_t take = std::min(have, static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    return {buf_.data, buf_.data + take};
}

std::string result::text() const {
    const auto b = bytes();
    return {b.begin(), b.end()};
}

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

std::string to_hex(std::span<const std::uint8_t> b) {
    std::string s(b.size() * 2, '\0');
    write_hex(b, s.data());
    return s;
}

std::string hex_number(std::uint64_t v, int min_digits) {
    // Starting from 1 makes zero print as one digit. The count stops at 16 because a shift by 64
    // bits is undefined.
    int digits = 1;
    while (digits < 16 && (v >> (4 * digits)) != 0) ++digits;
    if (digits < min_digits) digits = min_digits;
    std::string s = "0x";
    // Places beyond the sixteenth are written as '0' without shifting, for the same reason. The
    // value 0x25 with min_digits 8 gives 0x00000025.
    for (int k = digits - 1; k >= 0; --k) s += k < 16 ? hex_digits[(v >> (4 * k)) & 0xF] : '0';
    return s;
}

// Strict, unlike the libraries' own rule: blanks are refused and there is no limit on length.
std::vector<std::uint8_t> from_hex(std::string_view s) {
    if (s.size() % 2 != 0)
        throw std::invalid_argument("hexadecimal text of odd length " + std::to_string(s.size()));
    std::vector<std::uint8_t> out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = hex_value(s[i]);
        const int lo = hex_value(s[i + 1]);
        if (hi < 0 || lo < 0) {
            // The first bad character of the pair is named, counted from 1: in "0g" it is position
            // 2.
            const std::size_t at = hi < 0 ? i : i + 1;
            throw std::invalid_argument("not a hexadecimal digit at position " +
                                        std::to_string(at + 1) + " of '" + std::string(s) + "'");
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string status_name(fx::status s) {
    switch (s) {
        case fx::status_ok:
            return "ok";
        case fx::status_digest_failed:
            return "digest failed";
        case fx::status_invalid_input:
            return "invalid input or digest failed";
        case fx::status_grow_failed:
            return "result growth failed";
        default:
            // An unknown status is shown by its number, so an unexpected value from a library
            // stays readable in a report.
            return hex_number(s, 8);
    }
}

}  // namespace fxhost

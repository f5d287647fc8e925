/*
 * Turns cases and observations into little-endian payloads and back, and cuts a byte stream into
 * frames. The writer appends fields to a buffer; the reader moves a cursor over a span and throws
 * wire_error, naming the field, rather than read past the end. Payloads carry no tags, so an
 * encoder and its decoder must list the same fields in the same order and widths, and a change to
 * one needs the same change in the other. The frame_reader keeps unfinished bytes between calls of
 * take and gives out whole frames through next.
 */
#include "blackbox/wire.hpp"

#include <cstring>

namespace blackbox::wire {

namespace {

class writer {
public:
    // Keeps the low 8 bits. A bool arrives here as 0 or 1, the two values reader::flag accepts.
    void u8(std::uint64_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
    // Keeps the low 32 bits, so a size or count written through it has to be below 2^32.
    void u32(std::uint64_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void i64(std::int64_t v) { put(static_cast<std::uint64_t>(v), 8); }
    // The bit pattern is copied, not the value converted, so a NaN's payload and the sign of zero
    // survive the trip.
    void f64(double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        u64(b);
    }
    void blob(std::span<const std::uint8_t> b) {
        u32(b.size());
        out_.insert(out_.end(), b.begin(), b.end());
    }
    // The length goes first and no terminator is written, so zero bytes inside the text are kept.
    void text(const std::string& s) {
        blob({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    }
    // Moves the buffer out, so it has to be the last call on a writer.
    bytes take() { return std::move(out_); }

private:
    // Low byte first by shifting, whatever the host's byte order: put(0x0102, 4) appends 02 01 00
    // 00.
    void put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    bytes out_;
};

// Holds a view, not a copy: the bytes must outlive the reader. at_ stays at or below in_.size(),
// so the subtractions that give the bytes left cannot wrap.
class reader {
public:
    explicit reader(std::span<const std::uint8_t> in) : in_(in) {}
    std::uint8_t u8(const char* what) { return static_cast<std::uint8_t>(get(1, what)); }
    bool flag(const char* what) {
        const std::uint8_t v = u8(what);
        if (v > 1) throw wire_error(std::string(what) + " is neither 0 nor 1");
        return v == 1;
    }
    std::uint32_t u32(const char* what) { return static_cast<std::uint32_t>(get(4, what)); }
    // Undoes the writer's cast to unsigned: the four bytes FF FF FF FF come back as -1.
    std::int32_t i32(const char* what) { return static_cast<std::int32_t>(u32(what)); }
    std::uint64_t u64(const char* what) { return get(8, what); }
    std::int64_t i64(const char* what) { return static_cast<std::int64_t>(get(8, what)); }
    double f64(const char* what) {
        const std::uint64_t b = u64(what);
        double v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    }
    // A count of elements that each take at least `least` bytes: no count
    // can promise more than the payload holds.
    std::size_t count(const char* what, std::size_t least = 1) {
        const std::size_t n = u32(what);
        // Dividing the bytes left avoids a product that could overflow. With 60 left and least 29,
        // a count of 2 passes and 3 throws, before the caller sizes a vector by it.
        if (n > (in_.size() - at_) / least) throw wire_error(std::string(what) + " past the end");
        return n;
    }
    bytes blob(const char* what) {
        const std::size_t n = count(what);
        // count has already held n to the bytes left, so both iterators lie within the span.
        bytes b(in_.begin() + static_cast<std::ptrdiff_t>(at_),
                in_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return b;
    }
    std::string text(const char* what) {
        const bytes b = blob(what);
        return {b.begin(), b.end()};
    }
    // Called after the last field, so that a payload longer than its decoder expects is refused
    // instead of half read.
    void end(const char* what) {
        if (at_ != in_.size())
            throw wire_error(std::string(what) + " has " + std::to_string(in_.size() - at_) +
                             " bytes after its last field");
    }

private:
    std::uint64_t get(std::size_t n, const char* what) {
        // Tested before any byte is read, and at_ moves only after success.
        if (in_.size() - at_ < n) throw wire_error(std::string(what) + " past the end");
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{in_[at_ + i]} << (8 * i);
        at_ += n;
        return v;
    }
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

// At least 29 bytes: kind 1, text length 4, then three fields of 8. get_args relies on that
// figure, so a field added here changes it there.
void put_arg(writer& w, const known::arg& a) {
    w.u8(static_cast<std::uint8_t>(a.how));
    w.text(a.bytes);
    w.f64(a.number);
    w.u64(a.bits);
    w.i64(a.length);
}

known::arg get_arg(reader& r) {
    known::arg a;
    const std::uint8_t how = r.u8("an argument's kind");
    // Checked while still a plain number, so no value above raw becomes a kind.
    if (how > static_cast<std::uint8_t>(known::arg::kind::raw))
        throw wire_error("an argument of kind " + std::to_string(how));
    a.how = static_cast<known::arg::kind>(how);
    a.bytes = r.text("an argument's bytes");
    a.number = r.f64("an argument's number");
    a.bits = r.u64("an argument's bits");
    a.length = r.i64("an argument's length");
    return a;
}

void put_args(writer& w, const std::vector<known::arg>& args) {
    w.u32(args.size());
    for (const auto& a : args) put_arg(w, a);
}

std::vector<known::arg> get_args(reader& r) {
    std::vector<known::arg> out(r.count("the arguments", 29));
    for (auto& a : out) a = get_arg(r);
    return out;
}

// Checks the upper end alone: last has to be the enum's highest enumerator, and a caller whose
// enum does not start at 0 must check the lower end itself.
template <class E>
E get_enum(reader& r, const char* what, E last) {
    const std::uint8_t v = r.u8(what);
    if (v > static_cast<std::uint8_t>(last))
        throw wire_error(std::string(what) + " " + std::to_string(v));
    return static_cast<E>(v);
}

}  // namespace

// The header is 4 + 1 + 4 = 9 bytes, which must equal header_size. The payload's length is not
// checked here; frame_reader refuses one above longest_payload.
bytes encode_frame(frame_kind kind, std::uint32_t id, std::span<const std::uint8_t> payload) {
    writer w;
    w.u32(payload.size());
    w.u8(static_cast<std::uint8_t>(kind));
    w.u32(id);
    bytes out = w.take();
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bytes encode_case(const call_case& c) {
    writer w;
    w.u8(static_cast<std::uint8_t>(c.what));
    w.u32(static_cast<std::uint32_t>(c.slot));
    put_args(w, c.args);
    w.u32(static_cast<std::uint32_t>(c.count));
    const result_spec& s = c.result;
    w.i64(s.capacity);
    w.i64(s.length);
    w.u8(s.growable);
    w.i64(s.reserved);
    w.u8(s.fill);
    w.u8(s.fail_grow);
    w.i64(s.look);
    const standin::ext_faults& f = c.faults;
    w.u8(static_cast<std::uint8_t>(f.fail_at));
    w.u32(f.status);
    w.u8(f.create_leaves_object);
    w.u8(f.create_gives_no_object);
    w.u64(f.final_length);
    w.u32(static_cast<std::uint32_t>(f.on_load));
    w.u8(f.marked_threads_only);
    w.u8(c.fail_allocations);
    w.u8(c.withhold_provider);
    w.u8(static_cast<std::uint8_t>(c.way));
    w.u32(static_cast<std::uint32_t>(c.stack_step));
    w.u32(static_cast<std::uint32_t>(c.poison_stack));
    w.u64(c.target);
    w.u64(c.a0);
    w.u64(c.a1);
    // No count is written: the decoder fills the same fixed set of numbers, so changing how many
    // there are changes the format.
    for (std::int64_t n : c.numbers) w.i64(n);
    // Lists nest three deep, threads, calls and arguments, each level led by its own count, so
    // empty ones keep their place.
    w.u32(c.threads.size());
    for (const auto& thread : c.threads) {
        w.u32(thread.size());
        for (const auto& call : thread) put_args(w, call);
    }
    w.text(c.text);
    w.u32(static_cast<std::uint32_t>(c.engine));
    w.u64(c.number);
    return w.take();
}

call_case decode_case(std::span<const std::uint8_t> payload) {
    reader r(payload);
    call_case c;
    c.what = get_enum(r, "the action", action::gate_tally);
    // get_enum let through anything up to gate_tally, so a value below the first action is caught
    // here.
    if (c.what < action::load) throw wire_error("the action 0");
    c.slot = r.i32("the slot");
    c.args = get_args(r);
    c.count = r.i32("the count");
    result_spec& s = c.result;
    s.capacity = r.i64("the capacity");
    s.length = r.i64("the length");
    s.growable = r.flag("growable");
    s.reserved = r.i64("reserved");
    s.fill = r.u8("the fill");
    s.fail_grow = r.flag("fail_grow");
    s.look = r.i64("look");
    standin::ext_faults& f = c.faults;
    f.fail_at = get_enum(r, "the failing step", standin::ext_step::final);
    f.status = r.u32("the fault's status");
    f.create_leaves_object = r.flag("create_leaves_object");
    f.create_gives_no_object = r.flag("create_gives_no_object");
    f.final_length = r.u64("final_length");
    f.on_load = r.i32("on_load");
    f.marked_threads_only = r.flag("marked_threads_only");
    c.fail_allocations = r.flag("fail_allocations");
    c.withhold_provider = r.flag("withhold_provider");
    c.way = get_enum(r, "the way of calling", call_way::upper_xmm);
    c.stack_step = r.i32("the stack step");
    c.poison_stack = r.i32("the stack's poison");
    c.target = r.u64("the target");
    c.a0 = r.u64("a0");
    c.a1 = r.u64("a1");
    for (std::int64_t& n : c.numbers) n = r.i64("a number");
    // An empty thread is still its 4-byte count, and a call without arguments likewise, hence the
    // least size of 4 at both levels.
    c.threads.resize(r.count("the threads", 4));
    for (auto& thread : c.threads) {
        thread.resize(r.count("a thread's calls", 4));
        for (auto& call : thread) call = get_args(r);
    }
    c.text = r.text("the path");
    c.engine = r.i32("the engine");
    c.number = r.u64("the cap");
    r.end("the case");
    return c;
}

bytes encode_observation(const observation& o) {
    writer w;
    w.u8(o.done);
    w.text(o.why);
    w.u64(o.status);
    w.i64(o.length);
    w.i64(o.reserved);
    w.u8(o.data_null);
    w.u8(o.data_moved);
    w.blob(o.data);
    w.u32(o.grows.size());
    for (const auto& g : o.grows) {
        w.i64(g.size);
        w.u32(g.flags);
        w.u8(g.from_data);
    }
    w.u32(static_cast<std::uint32_t>(o.stray_ops));
    const counters_seen& e = o.ext;
    // The order of this list is the format: decode_observation walks its pointers in the same
    // order.
    for (std::int32_t n : {e.loads, e.refused_loads, e.bad_loads, e.releases, e.creates, e.destroys,
                           e.bad_calls, e.updates, e.finals})
        w.u32(static_cast<std::uint32_t>(n));
    w.u32(e.departures);
    w.u32(o.messages.size());
    for (const auto& m : o.messages) {
        w.text(m.format);
        w.u8(m.has_value);
        w.i64(m.value);
        w.u64(m.hidden_group);
        w.u64(m.hidden_slot);
    }
    w.u32(o.service_calls.size());
    for (const auto& c : o.service_calls) {
        w.u32(static_cast<std::uint32_t>(c.group));
        w.u32(static_cast<std::uint32_t>(c.slot));
        w.u32(static_cast<std::uint32_t>(c.arg_count));
        for (std::int64_t a : c.args) w.i64(a);
        w.u64(c.hidden_group);
        w.u64(c.hidden_slot);
        w.u8(c.unexpected);
    }
    w.blob(o.group_used);
    w.u32(o.allocations.size());
    for (const auto& a : o.allocations) {
        w.u64(a.size);
        w.u32(a.flags);
        // The pointer is reduced to whether it is null.
        w.u8(a.block != nullptr);
    }
    w.u64(o.clobbered);
    w.u8(o.rsp_moved);
    w.u8(o.upper_xmm_written);
    w.u32(o.words.size());
    for (std::uint64_t x : o.words) w.u64(x);
    w.blob(o.block);
    w.u32(o.memory.size());
    for (const auto& m : o.memory) {
        w.u64(m.address);
        w.blob(m.data);
    }
    w.u32(o.threads.size());
    for (const auto& thread : o.threads) {
        w.u32(thread.size());
        for (const auto& call : thread) {
            w.u32(call.status);
            w.blob(call.data);
        }
    }
    return w.take();
}

observation decode_observation(std::span<const std::uint8_t> payload) {
    reader r(payload);
    observation o;
    o.done = r.flag("done");
    o.why = r.text("why");
    o.status = r.u64("the status");
    o.length = r.i64("the length");
    o.reserved = r.i64("reserved");
    o.data_null = r.flag("data_null");
    o.data_moved = r.flag("data_moved");
    o.data = r.blob("the data");
    // A growth is 8 + 4 + 1 = 13 bytes. The least sizes below are such sums too, and must follow
    // any change to the encoder's fields.
    o.grows.resize(r.count("the growths", 13));
    for (auto& g : o.grows) {
        g.size = r.i64("a growth's size");
        g.flags = r.u32("a growth's flags");
        g.from_data = r.flag("a growth's data");
    }
    o.stray_ops = r.i32("stray_ops");
    counters_seen& e = o.ext;
    for (std::int32_t* n : {&e.loads, &e.refused_loads, &e.bad_loads, &e.releases, &e.creates,
                            &e.destroys, &e.bad_calls, &e.updates, &e.finals})
        *n = r.i32("a counter");
    e.departures = r.u32("the departures");
    // 29 is a message with an empty format: 4 for its length, 1 for the flag and three fields of
    // 8.
    o.messages.resize(r.count("the messages", 29));
    for (auto& m : o.messages) {
        m.format = r.text("a message's format");
        m.has_value = r.flag("a message's has_value");
        m.value = r.i64("a message's value");
        m.hidden_group = r.u64("a message's group");
        m.hidden_slot = r.u64("a message's slot");
    }
    // 93 is three fields of 4, eight arguments of 8, two hidden words of 8 and the flag: 12 + 64 +
    // 16 + 1.
    o.service_calls.resize(r.count("the service calls", 93));
    for (auto& c : o.service_calls) {
        c.group = r.i32("a call's group");
        c.slot = r.i32("a call's slot");
        c.arg_count = r.i32("a call's count");
        for (std::int64_t& a : c.args) a = r.i64("a call's argument");
        c.hidden_group = r.u64("a call's hidden group");
        c.hidden_slot = r.u64("a call's hidden slot");
        c.unexpected = r.flag("a call's unexpected");
    }
    o.group_used = r.blob("the groups used");
    o.allocations.resize(r.count("the allocations", 13));
    // A block that was given comes back as the address of o, merely a mark that is not null: test
    // it, do not follow it.
    for (auto& a : o.allocations) {
        a.size = r.u64("an allocation's size");
        a.flags = r.u32("an allocation's flags");
        // Only whether a block was given is told: the child's addresses mean
        // nothing here.
        a.block = r.flag("an allocation's block") ? &o : nullptr;
    }
    o.clobbered = r.u64("clobbered");
    o.rsp_moved = r.flag("rsp_moved");
    o.upper_xmm_written = r.flag("upper_xmm_written");
    o.words.resize(r.count("the words", 8));
    for (auto& x : o.words) x = r.u64("a word");
    o.block = r.blob("the block");
    // A range with no bytes is its address and a length, 8 + 4.
    o.memory.resize(r.count("the memory ranges", 12));
    for (auto& m : o.memory) {
        m.address = r.u64("a range's address");
        m.data = r.blob("a range's bytes");
    }
    o.threads.resize(r.count("the threads", 4));
    for (auto& thread : o.threads) {
        // A call with no bytes is its status and a length, 4 + 4.
        thread.resize(r.count("a thread's calls", 8));
        for (auto& call : thread) {
            call.status = r.u32("a thread call's status");
            call.data = r.blob("a thread call's bytes");
        }
    }
    r.end("the observation");
    return o;
}

// Takes a payload of exactly 8 bytes; shorter or longer throws.
std::uint64_t decode_number(std::span<const std::uint8_t> payload) {
    reader r(payload);
    const std::uint64_t v = r.u64("the number");
    r.end("the number's frame");
    return v;
}

// Each pass fills the header, then the payload, from what is left of more, so one call may finish
// several frames or none. A throw drops the rest of more and nothing finds the next frame's start
// again, so the stream cannot be read further.
void frame_reader::take(std::span<const std::uint8_t> more) {
    std::size_t i = 0;
    while (i < more.size()) {
        if (!have_header_) {
            // Takes no more than the header lacks: with 4 bytes pending, at most 5.
            const std::size_t k = std::min(header_size - pending_.size(), more.size() - i);
            pending_.insert(pending_.end(), more.begin() + static_cast<std::ptrdiff_t>(i),
                            more.begin() + static_cast<std::ptrdiff_t>(i + k));
            i += k;
            if (pending_.size() < header_size) return;
            // r views pending_, so its three fields are read before the clear.
            reader r(pending_);
            wanted_ = r.u32("the frame's length");
            const std::uint8_t kind = r.u8("the frame's kind");
            current_.id = r.u32("the frame's case");
            pending_.clear();
            if (kind < static_cast<std::uint8_t>(frame_kind::call) ||
                kind > static_cast<std::uint8_t>(frame_kind::past_cap))
                throw wire_error("a frame of kind " + std::to_string(kind));
            // Checked before the reserve below, so a bad length cannot ask for a huge buffer.
            if (wanted_ > longest_payload)
                throw wire_error("a frame of " + std::to_string(wanted_) + " bytes");
            current_.kind = static_cast<frame_kind>(kind);
            current_.payload.clear();
            current_.payload.reserve(wanted_);
            have_header_ = true;
        }
        // Runs in the same pass as the header's end, so a frame with an empty payload is finished
        // at once, with k = 0, and does not wait for another byte.
        const std::size_t k =
            std::min<std::size_t>(wanted_ - current_.payload.size(), more.size() - i);
        current_.payload.insert(current_.payload.end(),
                                more.begin() + static_cast<std::ptrdiff_t>(i),
                                more.begin() + static_cast<std::ptrdiff_t>(i + k));
        i += k;
        if (current_.payload.size() == wanted_) {
            ready_.push_back(std::move(current_));
            // Starts the next frame from defaults, since the move left current_ with unspecified
            // contents.
            current_ = {};
            have_header_ = false;
        }
    }
}

// Frames come out in order of arrival. Taking one advances an index instead of erasing from the
// front; once the last is taken, the vector is cleared and the index returns to 0.
std::optional<frame> frame_reader::next() {
    if (first_ready_ == ready_.size()) return std::nullopt;
    frame f = std::move(ready_[first_ready_++]);
    if (first_ready_ == ready_.size()) {
        ready_.clear();
        first_ready_ = 0;
    }
    return f;
}

}  // namespace blackbox::wire

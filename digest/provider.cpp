#include "digest/provider.hpp"

#include "frame/module.hpp"

namespace fx {

namespace {

constexpr char16_t extension_name[] = u"zqsecure";
constexpr std::int64_t extension_name_length = 8;
static_assert(sizeof(extension_name) / sizeof(char16_t) == extension_name_length + 1);

}  // namespace

bool digest_cycle::load() {
    // The user value is read afresh for every cycle and kept for its create
    // and destroy.
    if (provider_svc == nullptr) return false;
    user_ = provider_svc->user;
    provider_ = provider_svc->load(provider_svc, extension_name, extension_name_length, user_);
    return provider_ != nullptr;
}

status digest_cycle::create() {
    object_ = nullptr;
    const status s = provider_->create(provider_, digest_kind_sha256, &object_, user_);
    if (s == status_ok && object_ == nullptr) return status_extension_fault;
    return s;
}

status digest_cycle::update(const void* data, std::uint64_t count) {
    return object_->ops->update(object_, data, count);
}

status digest_cycle::final(std::uint8_t digest[sha256_size]) {
    std::uint64_t length = sha256_size;
    const status s = object_->ops->final(object_, digest, &length);
    if (s != status_ok) return s;
    return length == sha256_size ? status_ok : status_extension_fault;
}

digest_cycle::~digest_cycle() {
    if (object_ != nullptr) provider_->destroy(provider_, digest_kind_sha256, object_, user_);
    if (provider_ != nullptr) provider_->release(provider_);
}

bool sha256_oneshot(const void* data, std::uint64_t count, std::uint8_t digest[sha256_size]) {
    digest_cycle cycle;
    return cycle.load() && cycle.create() == status_ok && cycle.update(data, count) == status_ok &&
           cycle.final(digest) == status_ok;
}

}  // namespace fx

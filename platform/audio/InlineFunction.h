#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace platform {

template <class Signature, std::size_t Capacity = 64>
class InlineFunction;

// A copyable type-erased callable whose target lives in fixed inline storage:
// making, copying, calling and destroying one never touches the heap (copying
// copies the captures, so a captured shared_ptr costs an atomic increment).
// A target larger than `Capacity` bytes does not compile: capture one
// shared_ptr to the state instead. Empty until assigned; calling an empty one
// is a programming error (test with operator bool first).
template <class R, class... Args, std::size_t Capacity>
class InlineFunction<R(Args...), Capacity> {
public:
    static constexpr std::size_t capacity = Capacity;

    InlineFunction() noexcept = default;
    InlineFunction(std::nullptr_t) noexcept {}

    template <class F, class D = std::decay_t<F>,
              class = std::enable_if_t<!std::is_same_v<D, InlineFunction> && !std::is_same_v<D, std::nullptr_t> &&
                                       std::is_invocable_r_v<R, D&, Args...>>>
    InlineFunction(F&& target) {
        static_assert(sizeof(D) <= Capacity, "callable too large for InlineFunction: capture a shared_ptr to the state");
        static_assert(alignof(D) <= alignof(std::max_align_t), "over-aligned callable");
        static_assert(std::is_copy_constructible_v<D>, "callable must be copyable");
        static_assert(std::is_nothrow_move_constructible_v<D>, "callable must move without throwing");
        ::new (static_cast<void*>(storage_)) D(std::forward<F>(target));
        ops_ = &opsFor<D>;
    }

    InlineFunction(const InlineFunction& other) {
        if (other.ops_) {
            other.ops_->copy(storage_, other.storage_);
            ops_ = other.ops_;
        }
    }
    InlineFunction(InlineFunction&& other) noexcept {
        if (other.ops_) {
            other.ops_->move(storage_, other.storage_);
            ops_ = other.ops_;
            other.clear();
        }
    }
    InlineFunction& operator=(const InlineFunction& other) {
        if (this != &other) {
            InlineFunction copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    InlineFunction& operator=(InlineFunction&& other) noexcept {
        if (this != &other) {
            clear();
            if (other.ops_) {
                other.ops_->move(storage_, other.storage_);
                ops_ = other.ops_;
                other.clear();
            }
        }
        return *this;
    }
    InlineFunction& operator=(std::nullptr_t) noexcept {
        clear();
        return *this;
    }
    ~InlineFunction() { clear(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }

    R operator()(Args... args) const { return ops_->invoke(storage_, std::forward<Args>(args)...); }

private:
    struct Ops {
        R (*invoke)(const std::byte* storage, Args&&... args);
        void (*copy)(std::byte* to, const std::byte* from);
        void (*move)(std::byte* to, std::byte* from) noexcept;
        void (*destroy)(std::byte* storage) noexcept;
    };

    template <class D>
    static D* target(std::byte* storage) noexcept {
        return std::launder(reinterpret_cast<D*>(storage));
    }

    // Targets are called as non-const: a callable's own state (a counter, a pool
    // position) may change when it runs, as a block's captured variables can.
    template <class D>
    static constexpr Ops opsFor{
        [](const std::byte* storage, Args&&... args) -> R {
            return (*target<D>(const_cast<std::byte*>(storage)))(std::forward<Args>(args)...);
        },
        [](std::byte* to, const std::byte* from) {
            ::new (static_cast<void*>(to)) D(*target<D>(const_cast<std::byte*>(from)));
        },
        [](std::byte* to, std::byte* from) noexcept {
            ::new (static_cast<void*>(to)) D(std::move(*target<D>(from)));
        },
        [](std::byte* storage) noexcept { target<D>(storage)->~D(); },
    };

    void clear() noexcept {
        if (ops_) {
            ops_->destroy(storage_);
            ops_ = nullptr;
        }
    }

    alignas(std::max_align_t) mutable std::byte storage_[Capacity];
    const Ops* ops_ = nullptr;
};

} // namespace platform

#pragma once

#include <exception>
#include <mutex>
#include <optional>

namespace git_client {

// A value behind a mutex. A holder that is unwound by an exception leaves the value in an
// unknown state, so the lock is poisoned and every later lock() returns nothing.
template<typename T> class PoisoningLock {
  public:
    template<typename... Args>
    explicit PoisoningLock(Args&&... args) : m_value(std::forward<Args>(args)...)
    {
    }

    class Guard {
      public:
        explicit Guard(PoisoningLock& owner)
            : m_owner(&owner), m_lock(owner.m_mutex), m_exceptions(std::uncaught_exceptions())
        {
        }
        Guard(Guard&& other) noexcept = default;
        ~Guard()
        {
            if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions)
                m_owner->m_poisoned = true;
        }

        T& operator*() const { return m_owner->m_value; }
        T* operator->() const { return &m_owner->m_value; }

      private:
        PoisoningLock* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    // The locked value, or nothing when the lock is poisoned.
    std::optional<Guard> lock()
    {
        Guard guard(*this);
        if (m_poisoned)
            return std::nullopt;
        return std::optional<Guard>(std::move(guard));
    }

  private:
    std::mutex m_mutex;
    bool m_poisoned = false;
    T m_value;
};

} // namespace git_client

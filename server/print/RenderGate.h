#pragma once

#include <atomic>

// At most so many documents drawn at once. Drawing a PDF takes a worker thread for tens of
// milliseconds; a caller that finds the gate full answers at once instead of queueing, so a rush
// of downloads never holds every thread.
class RenderGate
{
public:
    explicit RenderGate(int capacity) : m_capacity(capacity < 1 ? 1 : capacity) {}

    // Held while one document is drawn; empty when the gate was full.
    class Pass
    {
    public:
        Pass() = default;
        Pass(Pass&& other) noexcept : m_gate(other.m_gate) { other.m_gate = nullptr; }
        Pass& operator=(Pass&&) = delete;
        ~Pass()
        {
            if (m_gate)
                m_gate->m_inUse.fetch_sub(1, std::memory_order_release);
        }
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        friend class RenderGate;
        explicit Pass(RenderGate* gate) : m_gate(gate) {}
        RenderGate* m_gate = nullptr;
    };

    Pass tryEnter()
    {
        int used = m_inUse.load(std::memory_order_relaxed);
        while (used < m_capacity) {
            if (m_inUse.compare_exchange_weak(used, used + 1, std::memory_order_acquire))
                return Pass(this);
        }
        return Pass();
    }

    int capacity() const { return m_capacity; }

private:
    const int m_capacity;
    std::atomic<int> m_inUse{0};
};

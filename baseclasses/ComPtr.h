// A reference-holding smart pointer for COM interfaces.
#pragma once

#include <memory>

#include <unknwn.h>

template <class T> class CComPtr
{
  public:
    CComPtr() = default;
    CComPtr(T *p)
        : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CComPtr(const CComPtr &o)
        : CComPtr(o.m_p)
    {
    }
    CComPtr(CComPtr &&o) noexcept
        : m_p(o.m_p)
    {
        o.m_p = nullptr;
    }
    ~CComPtr() { Release(); }

    CComPtr &operator=(T *p)
    {
        if (p)
            p->AddRef();
        Release();
        m_p = p;
        return *this;
    }
    CComPtr &operator=(const CComPtr &o) { return *this = o.m_p; }
    CComPtr &operator=(CComPtr &&o) noexcept
    {
        if (this != std::addressof(o))
        {
            Release();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }

    void Release()
    {
        if (m_p)
        {
            T *p = m_p;
            m_p = nullptr;
            p->Release();
        }
    }
    // Takes over a reference the caller already owns.
    void Attach(T *p)
    {
        Release();
        m_p = p;
    }
    // Gives up the reference without releasing it.
    T *Detach()
    {
        T *p = m_p;
        m_p = nullptr;
        return p;
    }

    T *Get() const { return m_p; }
    operator T *() const { return m_p; }
    T *operator->() const { return m_p; }
    // For out-pointers: releases what is held first.
    T **operator&()
    {
        Release();
        return &m_p;
    }

    // QueryInterface on another object into this pointer.
    template <class U> HRESULT QueryFrom(U *pUnk, REFIID riid)
    {
        Release();
        if (!pUnk)
            return E_POINTER;
        return pUnk->QueryInterface(riid, reinterpret_cast<void **>(&m_p));
    }

  private:
    T *m_p = nullptr;
};

// IPersistStream over a versioned header and the data of the derived class.
//
// The stream holds the software version as twelve UTF-16 characters
// ("%011d "), then the derived class's data. The derived class supplies the
// data's size and its writing and reading; it also supplies IUnknown and
// IPersist::GetClassID (a filter takes both from its own bases).
#pragma once

#include <windows.h>
#include <objidl.h>

class CPersistStream : public IPersistStream
{
  public:
    CPersistStream(IUnknown *punk, HRESULT *phr);
    virtual ~CPersistStream() = default;

    // IPersistStream
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream *pStm) override;
    STDMETHODIMP Save(IStream *pStm, BOOL fClearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER *pcbSize) override;

    // Characters of the version header, its terminating space included.
    static constexpr int kHeaderChars = 12;

  protected:
    // Writes the data after the header; called by Save.
    virtual HRESULT WriteToStream(IStream *pStream) = 0;
    // Reads the data after the header; called by Load.
    virtual HRESULT ReadFromStream(IStream *pStream) = 0;
    // Bytes of data after the header.
    virtual int SizeMax() = 0;
    virtual DWORD GetSoftwareVersion() { return 0; }

    HRESULT SetDirty(BOOL bDirty);

    DWORD mPS_dwFileVersion = 0; // the version read by the last Load
    BOOL mPS_fDirty = FALSE;

  private:
    HRESULT WriteVersionHeader(IStream *pStream);
    HRESULT ReadVersionHeader(IStream *pStream);
};

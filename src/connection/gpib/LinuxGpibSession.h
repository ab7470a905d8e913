#pragma once

#include "connection/gpib/GpibBoardTable.h"
#include "connection/gpib/GpibSession.h"
#include "connection/gpib/LinuxGpibLibrary.h"

#include <memory>

namespace tmwkvr {

// A GPIB session on a board of the kernel's GPIB driver, through its library loaded at run time.
// Every write ends with EOI; a read takes bytes until the device signals END.
class LinuxGpibSession final : public GpibSessionBase, public IGpibInterfaceView {
public:
    static GpibResult open(const GpibBoardConfig& board, std::int32_t address, std::unique_ptr<IGpibSession>& session,
                           GpibErrorInfo& error);
    ~LinuxGpibSession() override;

    GpibResult clear() override;
    GpibResult readFormatted(ConnectionVariant& reply, std::string_view format) override;
    GpibResult writeFormatted(const ConnectionVariant& value) override;
    GpibResult setTimeout(std::int32_t milliseconds) override;
    IGpibInterfaceView* gpibInterface() override { return this; }
    GpibResult controlBus(std::int32_t mode, std::int32_t value) override;

private:
    GpibResult writeBytes(std::span<const std::uint8_t> bytes) override;

    LinuxGpibSession(std::shared_ptr<LinuxGpibLibrary> library, int descriptor, std::string source);

    GpibResult write(const void* data, long count);
    GpibResult failedCall(const char* call, int status);

    std::shared_ptr<LinuxGpibLibrary> m_library;
    int m_descriptor;
};

} // namespace tmwkvr

#include "ESPlayerEmpConnection.h"

namespace quorvex {
namespace device {
namespace esplayer {

std::unique_ptr<IESPlayerEmp::IPacketWriter> ESPlayerEmpConnection::createWriter(int32_t format3D,
                                                                                 uint32_t shmSize) {
    std::unique_ptr<Writer> writer(new Writer(format3D));
    writer->native.setSharedMemory(m_adapter.GetShmAddress(), shmSize);
    return std::unique_ptr<IPacketWriter>(writer.release());
}

bool ESPlayerEmpConnection::SubmitPacketVideo(IPacketWriter* writer, bool& streamInfoSet, int32_t format3D) {
    return m_adapter.SubmitPacketVideo(nativeWriter(writer), streamInfoSet, format3D);
}

bool ESPlayerEmpConnection::SubmitPacketAudio(IPacketWriter* writer, bool& streamInfoSet) {
    return m_adapter.SubmitPacketAudio(nativeWriter(writer), streamInfoSet);
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

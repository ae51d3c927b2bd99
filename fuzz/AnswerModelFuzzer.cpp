// The answer models of the request stacks, decoded from one body each.
#include "app/api/KQFileCheckUploadResult.h"
#include "app/api/KQFileFolderSize.h"
#include "app/api/KQFileInfo.h"
#include "app/api/KQFileList.h"
#include "app/api/KQFileListResult.h"
#include "app/api/KQFileMoveResult.h"
#include "app/api/KQFileUploadResult.h"
#include "app/api/KQFolderList.h"
#include "app/api/KQLinkShareResult.h"
#include "app/api/KQListMemberShare.h"
#include "app/api/KQModelCoder.h"
#include "app/api/KQParallelInitResult.h"
#include "app/api/KQShareLinkModel.h"
#include "app/api/KQStorage.h"
#include "app/api/KQSyncList.h"
#include "app/api/KQUpdateList.h"
#include "app/api/KQUserConfig.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json json = nlohmann::json::parse(plexo::fuzz::text(data, size), nullptr, false);
    if (json.is_discarded()) return 0;
    KQModelCoder::decode<KQFileCheckUploadResult>(json);
    KQModelCoder::decode<KQFileFolderSize>(json);
    KQModelCoder::decode<KQFileInfo>(json);
    KQModelCoder::decode<KQFileList>(json);
    KQModelCoder::decode<KQFileListResult>(json);
    KQModelCoder::decode<KQFileMoveResult>(json);
    KQModelCoder::decode<KQFileUploadResult>(json);
    KQModelCoder::decode<KQFolderList>(json);
    KQModelCoder::decode<KQLinkShareResult>(json);
    KQModelCoder::decode<KQListMemberShare>(json);
    KQModelCoder::decode<KQParallelInitResult>(json);
    KQModelCoder::decode<KQShareLinkModel>(json);
    KQModelCoder::decode<KQStorage>(json);
    KQModelCoder::decode<KQSyncList>(json);
    KQModelCoder::decode<KQUpdateList>(json);
    KQModelCoder::decode<KQUserConfig>(json);
    KQModelCoder::decodeArray<KQFileInfo>(json);
    return 0;
}

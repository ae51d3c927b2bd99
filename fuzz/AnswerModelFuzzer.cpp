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
#include "app/api/ModelCoder.h"
#include "app/api/KQParallelInitResult.h"
#include "app/api/KQShareLinkModel.h"
#include "app/api/KQStorage.h"
#include "app/api/KQSyncList.h"
#include "app/api/KQUpdateList.h"
#include "app/api/KQUserConfig.h"
#include "fuzz/FuzzInput.h"

// Hands one parsed JSON value to the decoder of every model, whatever shape it has, so most inputs
// reach a model with missing or mistyped members. The results are dropped: a run fails only by a
// crash, an escaping exception or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // With exceptions turned off, text that is not JSON gives a discarded value, and the input
    // ends there instead of being reported as a failure.
    const nlohmann::json json = nlohmann::json::parse(plexo::fuzz::text(data, size), nullptr, false);
    if (json.is_discarded()) return 0;
    ModelCoder::decode<KQFileCheckUploadResult>(json);
    ModelCoder::decode<KQFileFolderSize>(json);
    ModelCoder::decode<KQFileInfo>(json);
    ModelCoder::decode<KQFileList>(json);
    ModelCoder::decode<KQFileListResult>(json);
    ModelCoder::decode<KQFileMoveResult>(json);
    ModelCoder::decode<KQFileUploadResult>(json);
    ModelCoder::decode<KQFolderList>(json);
    ModelCoder::decode<KQLinkShareResult>(json);
    ModelCoder::decode<KQListMemberShare>(json);
    ModelCoder::decode<KQParallelInitResult>(json);
    ModelCoder::decode<KQShareLinkModel>(json);
    ModelCoder::decode<KQStorage>(json);
    ModelCoder::decode<KQSyncList>(json);
    ModelCoder::decode<KQUpdateList>(json);
    ModelCoder::decode<KQUserConfig>(json);
    // The array road is separate from the single one, so KQFileInfo is read both ways.
    ModelCoder::decodeArray<KQFileInfo>(json);
    return 0;
}

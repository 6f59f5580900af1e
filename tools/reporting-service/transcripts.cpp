#include "transcripts.h"

#include "text_util.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

std::optional<std::string> TranscriptSource::fixtureFor(std::string_view audio) const {
    if (fixturesDir_.empty()) return std::nullopt;
    const auto path = std::filesystem::path(fixturesDir_) / (sha256Hex(audio) + ".txt");
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return trimmed(text.str());
}

std::string TranscriptSource::sampleDictation(const std::string& templateId) {
    if (templateId == "CRL_STAGE") {
        return "Transvaginal scan. Single intrauterine gestational sac with embryonic pole. "
               "Crown rump length 18.2 mm, consistent with 8 weeks 3 days. Fetal heart rate 152 bpm. "
               "Yolk sac seen. The uterus is bulky with homogeneous myometrial echotexture. "
               "Both adnexae appear normal. No free fluid in the pouch of Douglas.";
    }
    if (templateId == "OBSTETRIC_SCAN") {
        return "Transabdominal scan. Single live intrauterine fetus in cephalic presentation, longitudinal lie. "
               "Fetal heart rate 146 bpm. Placenta is anterior, grade I, no placenta praevia. "
               "Amniotic fluid index 14 cm. Biparietal diameter 48 mm, head circumference 178 mm, "
               "abdominal circumference 155 mm, femur length 33 mm. Estimated fetal weight 350 g. "
               "Gestational age 20 weeks 4 days. Three vessel cord. Cervical length 36 mm, internal os closed.";
    }
    return "Transvaginal scan. Single intrauterine gestational sac seen. Mean sac diameter 12.4 mm, "
           "consistent with 6 weeks 1 day. Yolk sac seen. No embryonic pole yet. "
           "The uterus is bulky with homogeneous myometrial echotexture. Both adnexae appear normal. "
           "No free fluid in the pouch of Douglas. Internal os closed.";
}

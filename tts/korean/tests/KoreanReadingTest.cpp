#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineReading.h"

namespace {

using kofront_test::EngineReading;

// A sentence and what the engine hears of it (EngineReading's notation:
// eojeols separated by blanks, a pause shown as "|").
struct Reading {
    const char* text;
    const char* heard;
};

template <size_t N>
void expectReadings(const Reading (&rows)[N]) {
    std::vector<std::string> texts;
    for (const Reading& r : rows) texts.push_back(r.text);
    const std::vector<std::string> heard = EngineReading::each(texts);
    for (size_t i = 0; i < N; ++i) EXPECT_EQ(rows[i].heard, heard[i]) << rows[i].text;
}

TEST(KoreanReadingTest, OrdinarySentencesOfTheFaq) {
    // Sentences of the Korean Debian FAQ as the standard pronunciation reads
    // them: no ㄴ or ㄹ comes in after a particle or an ending, and a pause
    // keeps a coda where it is.
    const Reading rows[] = {
        {"데비안은 이러한 목적으로 도구를 제공합니다.", "데비아는 이러한 목쩌그로 도구를 제공함니다"},
        {"대답은 약간 복잡합니다.", "대다븐 약깐 복짜팜니다"},
        {"그렇다면 어떻게?", "그러타면 어떠케"},
        {"실행 중인 배포판을 어떻게 아나요?", "실행 중인 배포파늘 어떠케 아나요"},
        {"새 릴리스를 만들면 어떻게 되나요?", "새 릴리스를 만들면 | 어떠케 되나요"},
        {"대부분의 하드웨어는 안정적으로 잘 작동해야 합니다.",
         "대부부네 하드웨어는 안정저그로 잘 작똥해야 함니다"},
        {"그러나 그것은 안팎으로 테스트되었습니다.", "그러나 그거슨 안파끄로 테스트되얻씀니다"},
        {"그러나, 모든 게 늘 간단하지는 않습니다.", "그러나 | 모든 게 늘 간단하지는 안씀니다"},
        {"대부분의 상황에서 이것을 알아내는 것은 매우 쉽습니다.",
         "대부부네 상황에서 | 이거슬 아라내는 거슨 매우 쉽씀니다"},
        {"사실, 이 장을 다 읽으면 결정할 수 있을 겁니다.",
         "사실 | 이 장을 다 일그면 | 결쩡할 쑤 이쓸 껌니다"},
        {"이 문서는 우리가 데비안 패키지에 가진 품질과 표준을 정의합니다.",
         "이 문서는 우리가 데비안 패키지에 가진 품질과 | 표주늘 | 정의함니다"},
        {"현재 사용 가능한 대부분의 리눅스 배포판에는 일종의 패키지 관리 시스템이 있습니다.",
         "현재 사용 가능한 대부부네 리눅쓰 배포파네는 | 일쫑의 패키지 괄리 시스테미 | 읻씀니다"},
        {"그건 주관적 이슈입니다.", "그건 주관적 이슈임니다"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, AcrossTheBlankBetweenTwoWords) {
    const Reading rows[] = {
        // No ㄴ-insertion after a particle or an ending, nor before the
        // copula.
        {"책을 읽었다.", "채글 일걷따"},
        {"데비안은 여러 가지가 있습니다.", "데비아는 여러 가지가 읻씀니다"},
        {"옷을 입어요.", "오슬 이버요"},
        {"회의는 3:30 입니다.", "회의는 세시삼십뿐 임니다"},
        {"시간은 12:00 이다.", "시가는 열두시 이다"},
        {"1/2 입니다.", "이부늬일 임니다"},
        {"옷 입니다.", "옫 임니다"},
        // The phrases said as one word that the lexicon lists.
        {"한 일이 많다.", "한 니리 만타"},
        {"할 일이 없다.", "할 리리 업따"},
        {"옷 입고 나갔다.", "온 닙꼬 나갇따"},
        // An obstruent's plain reading moves over before ㅏ ㅓ ㅗ ㅜ ㅟ; other
        // codas stay.
        {"옷 안에 있다.", "오 다네 읻따"},
        {"몇 억이다.", "며 더기다"},
        {"신발 안에 있다.", "신발 아네 읻따"},
        // Nasalisation and tensification across the blank.
        {"국 먹다.", "궁 먹따"},
        {"설치할 것입니다.", "설치할 꺼심니다"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, APauseStopsEveryRuleThatJoinsTwoWords) {
    const Reading rows[] = {
        {"그렇다면, 어떻게 할까.", "그러타면 | 어떠케 할까"},
        {"국, 먹다.", "국 | 먹따"},
        {"밥, 맛있다.", "밥 | 마싣따"},
        {"옷, 안에 있다.", "옫 | 아네 읻따"},
        {"한, 일이 많다.", "한 | 이리 만타"},
        // A pause the phrase-break model puts after a connective ending.
        {"릴리스되면 어떻게 됩니까?", "릴리스되면 | 어떠케 됨니까"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, NumbersAndSymbols) {
    const Reading rows[] = {
        // A sentence's final mark is no part of a time, score or range.
        {"회의는 3:30.", "회의는 세시삼십뿐"},
        {"점수는 3:2.", "점수는 삼대이"},
        {"비율은 3-5.", "비유른 사메서오"},
        {"끝나는 시간은 12:00.", "끈나는 시가는 열두시"},
        {"회의는 3:30?", "회의는 세시삼십뿐"},
        {"정말 3:2!", "정말 삼대이"},
        {"회의는 3:30...", "회의는 세시삼십뿐"},
        // Fractions and ranges reach the normaliser.
        {"3∼5 입니다.", "사메서오 임니다"},
        {"3~5.", "사메서오"},
        {"2/3을 먹었다.", "삼부늬이을 머걷따"},
        {"3:30에 만나요.", "세시삼십뿌네 만나요"},
        {"값은 3.14원이다.", "갑쓴 삼쩌밀사워니다"},
        {"무게는 5kg.", "무게는 오킬로그램"},
        {"1588-1234.", "이로팔팔 이리삼사"},
        // A second number below the first is no range.
        {"FIPS 151-2 표준.", "에프아이피에스 배고시빌 이 표준"},
        {"32-bit 시스템.", "삼시비 비트 시스템"},
        {"libc6 패키지.", "립씨육 패키지"},
        // Full-width digits and letters read as their ASCII forms.
        {"가격은 １０００원.", "가겨근 처눤"},
        {"가격은 １，５００원.", "가겨근 처노배권"},
        {"ＴＶ를 봤다.", "티브이를 봗따"},
        {"３：３０에 만나요.", "세시삼십뿌네 만나요"},
        // Numbers between slashes: a date, else each number by itself.
        {"2024/12/28에 왔다.", "이처니십싸년 시비월 이십파리레 왇따"},
        {"2024/06/08 입니다.", "이처니십싸년 유월 파릴 임니다"},
        {"1/2/3/4 입니다.", "일 이 삼 사 임니다"},
        // A date with full stops or hyphens and a year of four digits; its
        // last full stop belongs to it.
        {"2024.12.28.에 왔다.", "이처니십싸년 시비월 이십파리레 왇따"},
        {"2024-12-28 입니다.", "이처니십싸년 시비월 이십파릴 임니다"},
        {"2024.06.08에 왔다.", "이처니십싸년 유월 파리레 왇따"},
        {"1.2.3 절.", "일쩌미삼 절"},
        // The official form with blanks: no sentence ends inside it.
        {"행사 날짜는 2024. 12. 28.", "행사 날짜는 이처니십싸년 시비월 이십파릴"},
        {"2024. 6. 8.에 왔다.", "이처니십싸년 유월 파리레 왇따"},
        {"02-123-4567 입니다.", "공이 이리삼 사오육칠 임니다"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, ARunOfCapitalsIsSpelledUnlessAListReadsIt) {
    const Reading rows[] = {
        {"USB 메모리를 꽂았다.", "유에스비 메모리를 꼬잗따"},
        {"DVD와 PDF 파일.", "디브이디와 피디에프 파일"},
        {"GPS 신호.", "지피에스 신호"},
        {"HTML 문서.", "에이치티에멜 문서"},
        {"AI 기술.", "에이아이 기술"},
        {"IT 회사.", "아이티 회사"},
        {"URL을 입력하세요.", "유아레를 임녀카세요"},
        // Words the lists read, whatever their case.
        {"TV를 봤다.", "티브이를 봗따"},
        {"UNESCO에 보냈다.", "유네스코에 보낻따"},
        {"KOREA 팀.", "코리아 팀"},
        {"NEWS 속보.", "뉴스 속뽀"},
        {"Computer를 켰다.", "컴퓨터를 켣따"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, ACapitalByItselfIsItsLetter) {
    const Reading rows[] = {
        {"S 사이즈.", "에스 사이즈"},         {"Y축과 X축.", "와이축꽈 엑쓰축"},
        {"K팝을 듣는다.", "케이파블 든는다"}, {"A/S 센터.", "에이 | 에스 센터"},
        {"4K 화면.", "사케이 화면"},          {"W 호텔.", "더브류 호텔"},
        {"U턴을 했다.", "유터늘 핻따"},       {"A형 간염.", "에이형 가념"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, AUnitLetterIsAUnitOnlyAfterANumber) {
    // t g m l name units after a number; a letter alone is its name, in
    // either case.
    const Reading rows[] = {
        {"M 사이즈.", "엠 사이즈"},         {"L 사이즈.", "엘 사이즈"},
        {"T셔츠를 샀다.", "티셔츠를 삳따"}, {"G마켓에서 샀다.", "지마케세서 삳따"},
        {"M자 탈모.", "엠자 탈모"},         {"T맵을 켰다.", "티매블 켣따"},
        {"길이는 5m.", "기리는 오미터"},    {"무게는 3 t.", "무게는 삼 톤"},
        {"2 L 들이.", "이 리터 드리"},      {"100g 샀다.", "백끄램 삳따"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, AnInitialismIsWrittenInCapitals) {
    // A listed initialism in small letters is the English word it spells.
    const Reading rows[] = {
        {"HOT의 hot.", "에이치오티의 핟"},
        {"www.naver.com 입니다.", "더브류더브류더브류 | 네이버 | 컴 임니다"},
        {"debian.com 주소.", "데비안 | 컴 주소"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, TextInParenthesesIsReadSetOffByPauses) {
    // A gloss of the word before it (its Hanja) goes; a particle right
    // after the group joins its last word, without a pause between them.
    const Reading rows[] = {
        {"데비안 배포판(Debian GNU/Linux 등) 및 문서.", "데비안 배포판 | 데비안 그누 | 리눅쓰 등 | 민 문서"},
        {"질문(그리고 답)을 드립니다.", "질문 | 그리고 다블 드림니다"},
        {"서울(수도)은 크다.", "서울 | 수도은 크다"},
        {"(1) 사과 (2) 배", "일 사과 | 이 배"},
        {"학교(學校)에 갔다.", "학꾜에 갇따"},
        {"CD-ROM 드라이브.", "씨디 롬 드라이브"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, LetterWordsJoinedByHyphensOrAmpersands) {
    // Each word as a word, & as 앤; a hyphen before the words or a colon
    // after them is no part of them.
    const Reading rows[] = {
        {"doc-debian 패키지.", "독 데비안 패키지"},
        {"Q&A 게시판.", "큐애네이 게시판"},
        {"R&D 센터.", "아랜디 센터"},
        {"-request 주소.", "리퀘스트 주소"},
        {"Wi-Fi 연결.", "와이파이 연결"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, LoanwordsInTheirEstablishedForms) {
    // Brand names and loanwords as Korean writes them, not by American
    // vowels or as the sum of their parts.
    const Reading rows[] = {
        {"Samsung 휴대폰.", "삼성 휴대폰"},  {"Chanel 향수.", "샤넬 향수"},
        {"Toyota 자동차.", "도요타 자동차"}, {"Canon 카메라.", "캐논 카메라"},
        {"Spotify 앱.", "스포티파이 앱"},    {"earphone 한 쌍.", "이어폰 한 쌍"},
        {"hotdog 가게.", "핟또그 가게"},     {"cafe 메뉴.", "카페 메뉴"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, LettersWithoutAVowelAreSpelled) {
    const Reading rows[] = {
        {"https://www.debian.org 입니다.", "에이치티티피에스 더브류더브류더브류 | 데비안 | 오알지 임니다"},
        {"www 사이트.", "더브류더브류더브류 사이트"},
        {"dpkg 명령.", "디피케이지 명녕"},
        // Words of the list read as it says.
        {"/etc 디렉터리.", "이티씨 디렉터리"},
        {"mirror 사이트.", "미러 사이트"},
        {"share 폴더.", "셰어 폴더"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, AnNComesInWhereANounEndsInAWordOfItsOwn) {
    // Compounds that no lexicon lists: the tagger's nouns and the elements
    // that begin a word of their own (역 염 잎 일 여름 연금 ...) after a final
    // consonant; after ㄹ the ㄴ is read ㄹ.
    const Reading rows[] = {
        {"강남역에 갔다.", "강남녀게 갇따"},
        {"시청역.", "시청녁"},
        {"신촌역.", "신촌녁"},
        {"관절염.", "관절렴"},
        {"맹장염이 있다.", "맹장녀미 읻따"},
        {"콩잎.", "콩닙"},
        {"들일.", "들릴"},
        {"늦여름.", "는녀름"},
        {"국민연금.", "궁민년금"},
        // Words whose last syllable belongs to them, and none after an open
        // syllable.
        {"번역.", "버녁"},
        {"생일.", "생일"},
        {"간염.", "가념"},
        {"목요일.", "모교일"},
        {"파일.", "파일"},
        {"만약 그렇다면.", "마냑 그러타면"},
        // A suffix such as 용 after the tagger's noun.
        {"데비안용으로 만든다.", "데비안뇽으로 만든다"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, SinoKoreanIlAndYulReadByLiaison) {
    // 일 (日, 一) in numerals, days and Sino-Korean words, and the suffix 율
    // (率), are no word of their own: the coda moves over (제29항 is for a
    // second element that stands alone, as 일 "work" does in 들일).
    const Reading rows[] = {
        {"한일 관계가 좋다.", "하닐 관계가 조타"},
        {"백일 잔치.", "배길 잔치"},
        {"삼일 동안.", "사밀 동안"},
        {"칠일.", "치릴"},
        {"십일 일.", "시빌 일"},
        {"일일 권장량.", "이릴 권장냥"},
        {"이십팔일.", "이십파릴"},
        {"할인율.", "하리뉼"},
        {"환율이 올랐다.", "화뉴리 올랃따"},
        // 일 "work" after a noun, and the listed 백분율, keep their ㄴ.
        {"들일.", "들릴"},
        {"부엌일.", "부엉닐"},
        {"백분율.", "백뿐뉼"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, AVerbStemOrTheAdnominalRieulMakesTheEndingTense) {
    // Verbs that the decision lists tag as nouns: a stem ending in ㄴ or ㅁ
    // makes its ending's ㄱ ㄷ ㅅ ㅈ tense, and so does the ㄹ of -ㄹ게 and of
    // the adnominal before a bound noun.
    const Reading rows[] = {
        {"신발을 신고 나갔다.", "신바를 신꼬 | 나갇따"},
        {"아이를 안고 있다.", "아이를 안꼬 | 읻따"},
        {"머리를 감고 나왔다.", "머리를 감꼬 | 나왇따"},
        {"의자에 앉고 싶다.", "의자에 안꼬 | 십따"},
        {"제가 할게요.", "제가 할께요"},
        {"먹을게요.", "머글께요"},
        {"할 수 있다.", "할 쑤 읻따"},
        {"갈 곳이 없다.", "갈 꼬시 업따"},
        // A noun where the context says so: with a particle, before 하다 or
        // without an object before it; 잘 before no bound noun is the
        // adverb, and 알게 is 알- with -게.
        {"신고를 하다.", "신고를 하다"},
        {"사고를 신고 했다.", "사고를 신고 핻따"},
        {"경찰에 신고 접수.", "경차레 신고 접쑤"},
        {"하드웨어가 감지 동작.", "하드웨어가 감지 동작"},
        // 을 that the tagger cuts off is the object particle, not -을.
        {"요구사항을 줄입니다.", "요구사항을 주림니다"},
        {"잘 자요.", "잘 자요"},
        {"알게 되었다.", "알게 되얻따"},
    };
    expectReadings(rows);
}

TEST(KoreanReadingTest, TensificationOutsideTheTaggersSplits) {
    const Reading rows[] = {
        // 제24항: an ending's ㄱ ㄷ ㅅ ㅈ after a stem in ㄴ ㅁ, with or without
        // an object before it.
        {"참고 견뎠다.", "참꼬 | 견뎓따"},
        {"남고 담고.", "남꼬 | 담꼬"},
        {"그릇에 담고 나왔다.", "그르세 담꼬 | 나왇따"},
        {"백 명 넘게 왔다.", "뱅 명 넘께 | 왇따"},
        // 제27항: after the adnominal -(으)ㄹ the next word's onset.
        {"할 거예요.", "할 꺼예요"},
        {"만날 사람.", "만날 싸람"},
        {"떠날 시간이다.", "떠날 씨가니다"},
        // A verb in 하다 or 되다, whatever the lists tag it.
        {"업그레이드할 수 있다.", "업끄레이드할 쑤 읻따"},
        {"설치할 계획이다.", "설치할 꼐회기다"},
        // 제26항: ㄹ and ㄷ ㅅ ㅈ in a Sino-Korean word, not in a repeated
        // character, nor before an ending of an ㄹ stem.
        {"발전 갈등 일시 물질 결정 실제.", "발쩐 갈뜽 일씨 물찔 결쩡 실쩨"},
        {"열심히 활동한다.", "열씸히 활똥한다"},
        {"별도로 설정한다.", "별또로 설쩡한다"},
        {"절절하다.", "절절하다"},
        {"길이 멀다.", "기리 멀다"},
        {"같이 놀자.", "가치 놀자"},
        {"알지만 만들도록.", "알지만 만들도록"},
        // 제28항: compounds whose second element's onset is tense.
        {"길가에 섰다.", "길까에 섣따"},
        {"물고기.", "물꼬기"},
        {"손가락.", "손까락"},
        {"술잔을 들었다.", "술짜늘 드럳따"},
    };
    expectReadings(rows);
}

// The text with its Hangul syllables written as their letters (NFD).
std::string decomposed(const std::string& utf8) {
    std::string out;
    auto put = [&out](unsigned code) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    };
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = utf8[i];
        if (c >= 0xE0 && c < 0xF0 && i + 2 < utf8.size()) {
            const unsigned code = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            if (code >= 0xAC00 && code <= 0xD7A3) {
                const unsigned s = code - 0xAC00;
                put(0x1100 + s / (21 * 28));
                put(0x1161 + s / 28 % 21);
                if (s % 28 != 0) put(0x11A7 + s % 28);
                i += 3;
                continue;
            }
        }
        out += utf8[i++];
    }
    return out;
}

TEST(KoreanReadingTest, DecomposedTextReadsAsComposed) {
    const Reading rows[] = {
        {"데비안은 이러한 목적으로 도구를 제공합니다.", "데비아는 이러한 목쩌그로 도구를 제공함니다"},
        {"값은 3.14원이다.", "갑쓴 삼쩌밀사워니다"},
        {"USB 메모리를 꽂았다.", "유에스비 메모리를 꼬잗따"},
    };
    std::vector<std::string> texts;
    for (const Reading& r : rows) texts.push_back(decomposed(r.text));
    ASSERT_NE(texts[0], rows[0].text);
    const std::vector<std::string> heard = EngineReading::each(texts);
    for (size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(rows[i].heard, heard[i]) << rows[i].text;
}

}  // namespace

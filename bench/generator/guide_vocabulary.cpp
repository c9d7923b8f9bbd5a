/*
 * Holds the word lists that names, titles and descriptions are drawn from, and hands them out as
 * one Vocabulary per script. Accented Latin comes in two forms: the lists as typed, and copies
 * whose accented letters are split into a base letter and a combining mark. Those copies are built
 * once, on the first call to vocabularyFor, and live until the program ends, so callers may keep
 * references. Words are picked by position, so adding, removing or reordering entries changes the
 * guides that a given seed produces.
 */
#include "bench/generator/guide_vocabulary.h"

#include <array>
#include <string>
#include <vector>

namespace quillmoor::bench {
namespace {

// Also supplies the first word of each English title. Entries with an ampersand make the writer's
// escaping matter in display names, while idFrom drops that character and the spaces, so \"R&B\"
// gives \"RB\" in an id.
constexpr std::string_view kEnglishNameWords[] = {
    "Harbor", "News",    "Sport",  "Arts & Film", "Kids",    "Music",   "Nature",  "History",
    "Cinema", "Comedy",  "Drama",  "Science",     "Travel",  "Weather", "Food",    "Classic",
    "One",    "Two",     "Plus",   "Max",         "Prime",   "Gold",    "Central", "North",
    "South",  "East",    "West",   "City",        "Metro",   "Coast",   "Valley",  "Atlantic",
    "Live",   "Family",  "Action", "Discovery",   "Planet",  "World",   "Extra",   "Replay",
    "R&B",    "Country", "Jazz",   "Retro",       "Premier", "Select",  "Vision",  "Signal",
};

// Words for descriptions and for the later words of titles. An entry may hold several words or XML
// specials: \"<Live>\" has to be escaped, or it would read as a tag in the document.
constexpr std::string_view kEnglishWords[] = {
    "the",         "a",         "of",          "and",      "in",        "to",           "with",
    "for",         "on",        "after",       "before",   "while",     "when",         "their",
    "his",         "her",       "new",         "old",      "young",     "last",         "first",
    "final",       "great",     "small",       "secret",   "hidden",    "lost",         "wild",
    "island",      "city",      "river",       "mountain", "village",   "kitchen",      "garden",
    "house",       "journey",   "story",       "mystery",  "detective", "doctor",       "family",
    "friends",     "team",      "season",      "episode",  "match",     "league",       "champion",
    "race",        "coast",     "ocean",       "forest",   "desert",    "winter",       "summer",
    "night",       "morning",   "evening",     "week",     "year",      "century",      "history",
    "science",     "nature",    "animals",     "birds",    "engines",   "trains",       "ships",
    "planes",      "music",     "concert",     "festival", "comedy",    "drama",        "thriller",
    "documentary", "report",    "interview",   "debate",   "news",      "weather",      "update",
    "returns",     "discovers", "explores",    "reveals",  "meets",     "faces",        "joins",
    "leaves",      "builds",    "cooks",       "travels",  "follows",   "investigates", "prepares",
    "celebrates",  "remembers", "tries",       "wins",     "loses",     "finds",        "hides",
    "together",    "alone",     "again",       "tonight",  "today",     "live",         "special",
    "Q&A",         "<Live>",    "rock & roll", "behind",   "beyond",    "inside",       "around",
    "between",     "against",   "under",       "over",     "through",   "without",      "across",
    "Anna",        "Tom",       "Maria",       "James",    "Lucy",      "Omar",         "Priya",
    "Chen",        "Sofia",     "Jack",        "Ella",     "Noah",      "Grace",        "Leo",
};

// A new entry needs an accented letter listed in kDecompositions. Without one, a channel chosen to
// be decomposed could end up with a name identical to its composed form.
constexpr std::string_view kLatinNameWords[] = {
    "Télé",   "Chaîne",  "Émotion",  "Cinéma",  "Découverte", "Théâtre",     "Mélodie",
    "Santé",  "Société", "Écran",    "Été",     "Mañana",     "Información", "Fútbol",
    "Canção", "Região",  "Notícias", "Ação",    "Öffentlich", "Küste",       "Grün",
    "Bühne",  "Île",     "Forêt",    "Rivière", "Héros",      "Génération",  "Première",
};

// Unlike the name words, these may have no accent at all, as \"le\" does, so a single word can be
// the same in both forms. An accented letter missing from kDecompositions would stay composed in
// the decomposed copy.
constexpr std::string_view kLatinWords[] = {
    "le",       "la",          "les",
    "des",      "un",          "une",
    "et",       "à",           "où",
    "été",      "élève",       "très",
    "déjà",     "après",       "même",
    "fête",     "forêt",       "château",
    "hôpital",  "île",         "côte",
    "garçon",   "français",    "leçon",
    "reçu",     "naïf",        "noël",
    "cœur",     "première",    "dernière",
    "énigme",   "découverte",  "histoire",
    "voyage",   "cuisine",     "famille",
    "réalité",  "société",     "médecin",
    "policier", "enquête",     "mystère",
    "épisode",  "saison",      "émission",
    "journal",  "météo",       "spécial",
    "rétro",    "año",         "niño",
    "señor",    "mañana",      "corazón",
    "canción",  "jardín",      "música",
    "película", "región",      "noticias",
    "aventura", "pequeño",     "último",
    "ação",     "coração",     "irmão",
    "mãe",      "lição",       "português",
    "você",     "für",         "über",
    "schön",    "Mädchen",     "Brücke",
    "Küche",    "Straße",      "grün",
    "König",    "Größe",       "Frühling",
    "Übung",    "Tür",         "öffnen",
    "Ångström", "smörgåsbord", "naïve",
    "Zoë",      "São",         "Açores",
    "Ñandú",    "R&D",         "Sport & Santé",
    "<Direct>", "avec",        "pour",
    "dans",     "sur",
};

// Cyrillic letters take two bytes each in UTF-8, so \"Мир\" is 6 bytes long. The bytes are all
// 0x80 or above, which is why idFrom keeps the words whole.
constexpr std::string_view kCyrillicNameWords[] = {
    "Первый",  "Россия", "Культура", "Мир",   "Спорт",   "Кино",     "Новости",
    "Детский", "Звезда", "Музыка",   "Наука", "История", "Домашний", "Пятница",
    "Север",   "Юг",     "Восток",   "Запад", "Родина",  "Планета",
};

// Description lengths are counted in bytes, so a text here has roughly half as many letters as an
// English one of the same target. Letters such as \"ё\" and \"й\" stay in composed form, since the
// decomposed flag affects Latin alone.
constexpr std::string_view kCyrillicWords[] = {
    "в",
    "и",
    "на",
    "с",
    "по",
    "из",
    "для",
    "новый",
    "старый",
    "большой",
    "малый",
    "последний",
    "первый",
    "тайна",
    "история",
    "город",
    "река",
    "горы",
    "деревня",
    "кухня",
    "сад",
    "дом",
    "путешествие",
    "загадка",
    "детектив",
    "врач",
    "семья",
    "друзья",
    "команда",
    "сезон",
    "серия",
    "матч",
    "лига",
    "чемпион",
    "гонка",
    "берег",
    "океан",
    "лес",
    "пустыня",
    "зима",
    "лето",
    "ночь",
    "утро",
    "вечер",
    "неделя",
    "год",
    "век",
    "наука",
    "природа",
    "животные",
    "птицы",
    "поезда",
    "корабли",
    "музыка",
    "концерт",
    "фестиваль",
    "комедия",
    "драма",
    "репортаж",
    "интервью",
    "новости",
    "погода",
    "возвращается",
    "находит",
    "встречает",
    "строит",
    "готовит",
    "путешествует",
    "расследует",
    "вместе",
    "снова",
    "сегодня",
    "прямой",
    "эфир",
    "ёлка",
    "объём",
    "йогурт",
    "Анна",
    "Иван",
    "Мария",
    "Дмитрий",
    "Ольга",
    "Сергей",
    "Наталья",
    "Рок & ролл",
    "<Прямой эфир>",
};

// Two words in a channel name are still parted by a space, even though this vocabulary has an
// empty word separator; the id then drops it. \"中央 新闻 7\" becomes \"中央新闻7.cn\".
constexpr std::string_view kCjkNameWords[] = {
    "中央", "电视", "新闻", "体育", "电影", "综合", "财经", "少儿", "音乐", "纪录",
    "国际", "卫视", "东方", "湖南", "浙江", "江苏", "北京", "广东", "频道", "高清",
};

// The characters here take three bytes each, apart from the ASCII specials, so a target of 155
// bytes is reached after about 52 characters. Words are joined without spaces, as Chinese is
// written.
constexpr std::string_view kCjkWords[] = {
    "今天", "明天", "晚上",   "早上",      "城市",   "乡村",     "河流",   "高山",   "森林",
    "海洋", "家庭", "朋友",   "医生",      "警察",   "侦探",     "秘密",   "故事",   "历史",
    "科学", "自然", "动物",   "飞鸟",      "火车",   "轮船",     "音乐会", "节日",   "喜剧",
    "剧集", "新闻", "天气",   "采访",      "比赛",   "冠军",     "联赛",   "第一集", "第二集",
    "回到", "发现", "探索",   "揭开",      "遇见",   "面对",     "加入",   "离开",   "建造",
    "烹饪", "旅行", "跟随",   "调查",      "准备",   "庆祝",     "记得",   "一起",   "再次",
    "直播", "特别", "节目",   "东京",      "大阪",   "ニュース", "ドラマ", "アニメ", "映画",
    "서울", "뉴스", "드라마", "音乐&舞蹈", "<直播>",
};

// Shared by channels of all scripts and written with the language \"en\". The entry with an
// ampersand needs escaping like the other texts.
constexpr std::string_view kCategories[] = {
    "News",   "Sports",  "Movie",   "Series", "Documentary", "Kids",
    "Music",  "Comedy",  "Drama",   "Talk",   "Reality",     "Cooking & Food",
    "Travel", "Science", "History", "Nature", "Weather",     "Entertainment",
};

// Precomposed Latin letters of U+00C0..U+00FF that the lists use: base letter and combining mark.
// Every name word has at least one, so a decomposed name differs from its composed form.
struct Decomposition {
  // Compared with the code point decoded from the text. Each letter appears once in the table, so
  // the order of entries does not matter.
  char32_t precomposed;
  char base;
  // Must lie in U+0300..U+033F, because decomposeLatin writes a fixed first byte for it.
  char32_t mark;
};
constexpr Decomposition kDecompositions[] = {
    {U'À', 'A', 0x300}, {U'Å', 'A', 0x30A}, {U'Ç', 'C', 0x327}, {U'É', 'E', 0x301},
    {U'Ö', 'O', 0x308}, {U'Î', 'I', 0x302}, {U'Ü', 'U', 0x308}, {U'Ñ', 'N', 0x303},
    {U'à', 'a', 0x300}, {U'á', 'a', 0x301}, {U'â', 'a', 0x302}, {U'ã', 'a', 0x303},
    {U'ä', 'a', 0x308}, {U'å', 'a', 0x30A}, {U'ç', 'c', 0x327}, {U'è', 'e', 0x300},
    {U'é', 'e', 0x301}, {U'ê', 'e', 0x302}, {U'ë', 'e', 0x308}, {U'í', 'i', 0x301},
    {U'î', 'i', 0x302}, {U'ï', 'i', 0x308}, {U'ñ', 'n', 0x303}, {U'ó', 'o', 0x301},
    {U'ô', 'o', 0x302}, {U'õ', 'o', 0x303}, {U'ö', 'o', 0x308}, {U'ù', 'u', 0x300},
    {U'ú', 'u', 0x301}, {U'û', 'u', 0x302}, {U'ü', 'u', 0x308},
};

std::string decomposeLatin(std::string_view text) {
  std::string out;
  // Each split letter grows from two bytes to three, so \"Été\" goes from 5 bytes to 7. The spare
  // 8 bytes cover eight such letters without another allocation.
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // In UTF-8 the lead byte 0xC3 covers exactly U+00C0..U+00FF. The bounds check keeps a text cut
    // off after its lead byte from being read past the end.
    if (lead == 0xC3 && i + 1 < text.size()) {
      // For \"É\", bytes C3 89, this gives 0xC0 + 0x09 = 0xC9. The output is then \"E\" followed
      // by CC 81, which is U+0301.
      const char32_t cp = 0xC0 + (static_cast<unsigned char>(text[i + 1]) - 0x80);
      const Decomposition* found = nullptr;
      for (const auto& d : kDecompositions) {
        if (d.precomposed == cp) found = &d;
      }
      if (found != nullptr) {
        // Every mark used lies in U+0300..U+033F: two UTF-8 bytes, 0xCC then 0x80 | low bits.
        out += found->base;
        out += static_cast<char>(0xCC);
        out += static_cast<char>(0x80 | (found->mark & 0x3F));
        // Steps over the second byte of the letter; the loop's own increment passes the first.
        ++i;
        continue;
      }
    }
    // Letters without an entry, such as \"ß\", are copied unchanged. Their second byte follows on
    // the next turn, and as it lies below 0xC0 it cannot be mistaken for a lead byte.
    out += text[i];
  }
  return out;
}

// Owns decomposed copies of a list and views onto them.
struct DecomposedList {
  std::vector<std::string> texts;
  // Point into texts, so they hold only while texts is left unchanged. Copying the struct would
  // leave the copy's views pointing at the original's strings.
  std::vector<std::string_view> views;

  explicit DecomposedList(std::span<const std::string_view> words) {
    texts.reserve(words.size());
    for (auto w : words) texts.push_back(decomposeLatin(w));
    // Taken after the last push_back, because a reallocation of texts could move the characters of
    // short strings.
    views.assign(texts.begin(), texts.end());
  }
};

}  // namespace

const Vocabulary& vocabularyFor(Script script, bool decomposed) {
  // Local statics are built once, on the first call, and that is thread-safe in C++. The last two
  // strings are what goes between words and after a sentence.
  static const Vocabulary kAscii{"en", kEnglishNameWords, kEnglishWords, " ", ". "};
  static const Vocabulary kLatin{"fr", kLatinNameWords, kLatinWords, " ", ". "};
  static const Vocabulary kCyrillic{"ru", kCyrillicNameWords, kCyrillicWords, " ", ". "};
  // The full stop here brings no trailing space, so makeDescription has nothing to trim.
  static const Vocabulary kCjk{"zh", kCjkNameWords, kCjkWords, "", "。"};
  // Has to be declared before kLatinNfd, which keeps spans over these lists and does not own the
  // words.
  static const DecomposedList kLatinNamesNfd{kLatinNameWords};
  static const DecomposedList kLatinWordsNfd{kLatinWords};
  static const Vocabulary kLatinNfd{"fr", kLatinNamesNfd.views, kLatinWordsNfd.views, " ", ". "};
  switch (script) {
    case Script::kAscii:
      return kAscii;
    case Script::kAccentedLatin:
      // The flag matters for this script alone; the others return the same vocabulary whatever its
      // value.
      return decomposed ? kLatinNfd : kLatin;
    case Script::kCyrillic:
      return kCyrillic;
    case Script::kCjk:
      return kCjk;
  }
  // Reached just for a value that is none of the enumerators, which a cast from an integer can
  // produce.
  return kAscii;
}

std::span<const std::string_view> categories() {
  // The span refers to a table with static storage, so it stays valid for the whole run.
  return kCategories;
}

}  // namespace quillmoor::bench

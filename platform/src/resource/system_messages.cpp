// Texts of the system's own codes (Win32 errors and HRESULTs) in English and Russian. Each ends
// with a line break, as system message texts do.
#include "resource/system_messages.h"

#include <algorithm>
#include <iterator>

#include "qx/text.h"

namespace qx::detail {

namespace {

// Holds the built-in texts of system codes and finds them by id and language. One constant table,
// sorted by id, pairs each code with an English and a Russian text. Both public functions search
// it through find and, when an HRESULT wraps a Win32 code, look again with the code in its low 16
// bits. systemMessage delivers a text in one language, and systemMessageExists answers for the id
// alone. FormatMessage uses the pair to tell a missing translation from an unknown code. Nothing
// is changed at run time, so the lookups need no lock.
struct SystemMessage {
  // Unsigned on purpose of the order: HRESULTs with the top bit set, such as 0x80004001, sort
  // after the Win32 codes. As signed numbers they would be negative and belong at the front.
  uint32_t id;
  // Stored without the closing line break, which systemMessage adds. Inserts such as %1 stay in
  // the text and are expanded later by FormatMessage, so a literal percent sign in a new text has
  // to be written as %%.
  const char* en;
  // Must use the same insert numbers as the English text, because the caller passes one argument
  // array without knowing which language will be picked. In entry 317, for example, %1 is the
  // message number and %2 the file in both languages. Neither text may be null, since
  // systemMessage converts it without a test.
  const char* ru;
};

// Sorted by id.
constexpr SystemMessage kMessages[] = {
    {0, "The operation completed successfully.", "Операция успешно завершена."},
    {1, "Incorrect function.", "Неверная функция."},
    {2, "The system cannot find the file specified.", "Не удается найти указанный файл."},
    {3, "The system cannot find the path specified.", "Системе не удается найти указанный путь."},
    {4, "The system cannot open the file.", "Системе не удается открыть файл."},
    {5, "Access is denied.", "Отказано в доступе."},
    {6, "The handle is invalid.", "Неверный дескриптор."},
    {8, "Not enough memory resources are available to process this command.",
     "Недостаточно памяти для обработки команды."},
    {13, "The data is invalid.", "Недопустимые данные."},
    {14, "Not enough memory resources are available to complete this operation.",
     "Недостаточно памяти для завершения операции."},
    {17, "The system cannot move the file to a different disk drive.",
     "Система не может переместить файл на другой диск."},
    {19, "The media is write protected.", "Носитель защищен от записи."},
    {29, "The system cannot write to the specified device.", "Системе не удается произвести запись на устройство."},
    {31, "A device attached to the system is not functioning.", "Присоединенное к системе устройство не работает."},
    {32, "The process cannot access the file because it is being used by another process.",
     "Процесс не может получить доступ к файлу, так как этот файл занят другим процессом."},
    {80, "The file exists.", "Файл существует."},
    {87, "The parameter is incorrect.", "Параметр задан неверно."},
    {111, "The file name is too long.", "Слишком длинное имя файла."},
    {112, "There is not enough space on the disk.", "Недостаточно места на диске."},
    {122, "The data area passed to a system call is too small.",
     "Область данных, переданная системному вызову, слишком мала."},
    {123, "The filename, directory name, or volume label syntax is incorrect.",
     "Синтаксическая ошибка в имени файла, имени папки или метке тома."},
    {126, "The specified module could not be found.", "Не найден указанный модуль."},
    {127, "The specified procedure could not be found.", "Не найдена указанная процедура."},
    {170, "The requested resource is in use.", "Требуемый ресурс занят."},
    {183, "Cannot create a file when that file already exists.", "Невозможно создать файл, так как он уже существует."},
    {206, "The filename or extension is too long.", "Имя файла или его расширение имеет слишком большую длину."},
    {223, "The file size exceeds the limit allowed and cannot be saved.",
     "Размер файла превышает установленное ограничение, и файл не может быть сохранен."},
    {234, "More data is available.", "Имеются дополнительные данные."},
    {258, "The wait operation timed out.", "Время ожидания операции истекло."},
    {259, "No more data is available.", "Больше данных нет."},
    {288, "Attempt to release mutex not owned by caller.", "Попытка освободить мьютекс, не принадлежащий вызывающему."},
    {298, "Too many posts were made to a semaphore.", "Слишком много передач семафору."},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2.",
     "Не удается найти текст сообщения с номером 0x%1 в файле сообщений для %2."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.",
     "Для символа Юникода не существует сопоставления в целевой многобайтовой кодовой странице."},
    {1223, "The operation was canceled by the user.", "Операция отменена пользователем."},
    {1392, "The file or directory is corrupted and unreadable.", "Файл или папка повреждены. Чтение невозможно."},
    {1460, "This operation returned because the timeout period expired.",
     "Операция возвратила управление из-за превышения времени ожидания."},
    {1812, "The specified image file did not contain a resource section.",
     "Указанный файл образа не содержит раздела ресурсов."},
    {1813, "The specified resource type cannot be found in the image file.",
     "Не удается найти указанный тип ресурса в файле образа."},
    {1814, "The specified resource name cannot be found in the image file.",
     "Не удается найти указанное имя ресурса в файле образа."},
    {1815, "The specified resource language ID cannot be found in the image file.",
     "Не удается найти указанный идентификатор языка ресурса в файле образа."},
    {1921, "The name of the file cannot be resolved by the system.", "Системе не удается разрешить имя файла."},
    {0x8000000Au, "The data necessary to complete this operation is not yet available.",
     "Данные, необходимые для завершения этой операции, еще не доступны."},
    {0x8000000Bu, "The operation attempted to access data outside the valid range.",
     "Операция попыталась обратиться к данным за пределами допустимого диапазона."},
    {0x80004001u, "Not implemented", "Не реализовано"},
    {0x80004002u, "No such interface supported", "Такой интерфейс не поддерживается"},
    {0x80004003u, "Invalid pointer", "Недопустимый указатель"},
    {0x80004004u, "Operation aborted", "Операция прервана"},
    {0x80004005u, "Unspecified error", "Неопознанная ошибка"},
    {0x80004013u, "A Remote activation was necessary but was not allowed.",
     "Требовалась удаленная активация, но она не была разрешена."},
    {0x8000FFFFu, "Catastrophic failure", "Разрушительный сбой"},
    {0x80010108u, "The object invoked has disconnected from its clients.", "Вызванный объект был отключен от клиентов."},
    {0x80020001u, "Unknown interface.", "Неизвестный интерфейс."},
    {0x80020003u, "Member not found.", "Элемент не найден."},
    {0x80020004u, "Parameter not found.", "Параметр не найден."},
    {0x80020005u, "Type mismatch.", "Несоответствие типа."},
    {0x80020006u, "Unknown name.", "Неизвестное имя."},
    {0x80020007u, "No named arguments.", "Нет именованных аргументов."},
    {0x80020008u, "Bad variable type.", "Недопустимый тип переменной."},
    {0x80020009u, "Exception occurred.", "Возникло исключение."},
    {0x8002000Au, "Out of present range.", "Выход за пределы допустимого диапазона."},
    {0x8002000Bu, "Invalid index.", "Недопустимый индекс."},
    {0x8002000Cu, "Unknown language.", "Неизвестный язык."},
    {0x8002000Du, "Memory is locked.", "Память заблокирована."},
    {0x8002000Eu, "Invalid number of parameters.", "Недопустимое число параметров."},
    {0x8002000Fu, "Parameter not optional.", "Параметр не является необязательным."},
    {0x80020010u, "Invalid callee.", "Недопустимый вызываемый объект."},
    {0x80020011u, "Does not support a collection.", "Коллекция не поддерживается."},
    {0x80020012u, "Division by zero.", "Деление на ноль."},
    {0x80030001u, "Unable to perform requested operation.", "Не удается выполнить требуемую операцию."},
    {0x80030002u, "%1 could not be found.", "Не удается найти %1."},
    {0x80030003u, "The path %1 could not be found.", "Не удается найти путь %1."},
    {0x80030005u, "Access Denied.", "Отказано в доступе."},
    {0x80030006u, "Attempted an operation on an invalid object.", "Попытка выполнения операции над недопустимым объектом."},
    {0x80030008u, "There is insufficient memory available to complete operation.",
     "Недостаточно памяти для выполнения операции."},
    {0x80030009u, "Invalid pointer error.", "Ошибка: недопустимый указатель."},
    {0x80030020u, "A share violation has occurred.", "Нарушение совместного доступа."},
    {0x80030021u, "A lock violation has occurred.", "Нарушение блокировки."},
    {0x80030050u, "%1 already exists.", "%1 уже существует."},
    {0x80030057u, "Invalid parameter error.", "Ошибка: недопустимый параметр."},
    {0x80030070u, "There is insufficient disk space to complete operation.",
     "Недостаточно места на диске для завершения операции."},
    {0x800300FBu, "The file %1 is not a valid compound file.", "Файл %1 не является допустимым составным файлом."},
    {0x800300FCu, "The name %1 is not valid.", "Недопустимое имя %1."},
    {0x80030109u, "The compound file %1 has been corrupted.", "Составной файл %1 поврежден."},
    {0x80040110u, "Class does not support aggregation (or class object is remote)",
     "Класс не поддерживает агрегирование (или объект класса является удаленным)"},
    {0x80040111u, "ClassFactory cannot supply requested class", "Фабрика классов не может предоставить требуемый класс"},
    {0x80040150u, "Could not read key from registry", "Не удается прочитать раздел реестра"},
    {0x80040154u, "Class not registered", "Класс не зарегистрирован"},
    {0x800401F0u, "CoInitialize has not been called.", "Не был вызван CoInitialize."},
    {0x800401F3u, "Invalid class string", "Недопустимая строка класса"},
    {0x800401F4u, "Invalid interface string", "Недопустимая строка интерфейса"},
    {0x80080005u, "Server execution failed", "Сбой при исполнении сервера"},
};

// The binary search in find depends on this order, so an entry put in the wrong place stops the
// build instead of making some codes impossible to find. The comparison is strict, which means two
// neighbours with the same id still pass; find would then return the first of them, and the second
// text would not be used.
static_assert(std::is_sorted(std::begin(kMessages), std::end(kMessages),
                             [](const SystemMessage& a, const SystemMessage& b) { return a.id < b.id; }));

// Returns the entry with exactly this id, or nullptr. The pointer leads into the constant table,
// so it stays valid for the whole run and nobody frees it.
const SystemMessage* find(uint32_t id) {
  // Gives the first entry whose id is not below the one wanted, which need not be a match. For id
  // 7 it stops at entry 8, and for an id above the last entry it gives the end of the table.
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), id,
                             [](const SystemMessage& m, uint32_t v) { return m.id < v; });
  // The end test has to come first, because the end position must not be dereferenced. The
  // comparison of ids then turns a near miss, such as 8 found for 7, into nullptr.
  return it != std::end(kMessages) && it->id == id ? it : nullptr;
}

}  // namespace

bool systemMessageExists(uint32_t id) {
  // Accepts the same ids as systemMessage and has to change together with it, or FormatMessage
  // would report the wrong one of its two errors. 0x80070005 has the upper half 0x8007, so its low
  // half, 5, is looked up and found. 0x80070007 leads to 7, which the table lacks, so the answer
  // is false.
  return find(id) || ((id & 0xFFFF0000u) == 0x80070000u && find(id & 0xFFFFu));
}

// Writes to text only on success. FormatMessage relies on a false result to try the next language
// with the same string.
bool systemMessage(uint32_t id, LANGID lang, std::u16string& text) {
  const SystemMessage* m = find(id);
  // The full id was tried first, so an entry added for a particular 0x8007 code would take
  // precedence over the general Win32 text. For 0x80070005 there is none, and the text of code 5,
  // "Access is denied.", is used.
  if (!m && (id & 0xFFFF0000u) == 0x80070000u) m = find(id & 0xFFFFu);  // HRESULT of a Win32 error
  if (!m) return false;
  // The language must match exactly; there is no step from one variant of a language to another.
  // British English, 0x0809, gets false even though an English text exists, and the choice of a
  // substitute is left to the caller.
  if (lang == LANG_ENGLISH_US)
    text = toUtf16(m->en);
  else if (lang == LANG_RUSSIAN_RUSSIA)
    text = toUtf16(m->ru);
  else
    return false;
  // Adds two characters to every text, so "Access is denied." grows from 17 to 19. When
  // FormatMessage is called with a width in its flags, it turns this pair into a single space, and
  // the result has 18.
  text += u"\r\n";
  return true;
}

}  // namespace qx::detail

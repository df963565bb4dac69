-- The built-in video method's tasks now belong to the official video plugin.
UPDATE tasks SET handler = 'official.yt-dlp/video'
 WHERE handler IN ('builtin/yt-dlp', 'builtin/media');

-- Resources are stored in compact JSON, so the member is matched as plain text.
UPDATE tasks SET resources = replace(resources, '"protocol":"media"', '"protocol":"ext:official.yt-dlp/video"')
 WHERE instr(resources, '"protocol":"media"') > 0;

-- The resume state stays as it is, so partial files go on.
UPDATE progress SET engine = 'ext:official.yt-dlp/video' WHERE engine = 'media';
